// Particle simulation per particle: our systems running an effect (age and
// kill, gravity, integration, a rate emitter with three initializers) against
// the same maths as a loop over an array of structures with glm, and as Eigen
// arrays of structures of arrays. One system of 100k particles (also drawn:
// its positions boxed and what its writers read checked), then 64
// systems sharing them on the pool's workers (the peers cut the same work into
// the same 64 parts on the same workers): six threads, the waiting one
// counted, or as many as the process has cores when it has fewer. Then a vector-language simulator
// against the same kernel in Eigen. Last, a billboard visualizer's frame
// without its upload: 50k records of 48 bytes filled by the vertex writers
// and sorted farthest first, against the same fill sorted with std::sort of
// (depth, index) pairs and a gather.

#include "application/particle/billboard_visualizer.h"
#include "application/particle/cloud.h"
#include "application/particle/collision.h"
#include "application/particle/particle_system.h"
#include "application/particle/vertex_writers.h"
#include "benchmarks/benchmark_support.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_pool.h"
#include "tools/datagen/particle_effect_writer.h"
#include "tools/vmasm/vector_assembler.h"

#include <Eigen/Core>
#include <glm/glm.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>

using namespace kelvaron;

namespace {

// Builds each workload once, outside the timed loop, then steps it by a fixed 1/60 s and reports
// time per particle or record. Our systems are made from a generated effect resource, while the
// glm and Eigen clouds are plain containers with the same gravity, step and range of lives. The
// split variants all go through on_workers, which turns a callable into a job of 64 parts and
// waits for it. The billboard half skips simulation: it fills a cloud by hand, runs the vertex
// writers over it and sorts the records into a second buffer. print_ratios finds the results by
// name at the end.
constexpr unsigned PARTICLES = 100000;
// 100000 / 64 is cut to 1562 particles a system, so the split runs simulate 64 * 1562 = 99968, and
// that product is what they report as items.
constexpr unsigned SYSTEMS = 64;
const unsigned WORKERS = bench::threads_up_to(6);
constexpr float DT = 1.0f / 60.0f;
constexpr float GRAVITY = -9.81f;

struct Engine {
	Engine()
	{
		// One fewer than WORKERS, since the thread that waits for the job is counted too: six
		// gives five pool threads.
		pool = memory_globals::default_allocator().make_new<ThreadPool>(WORKERS - 1, *threading.manager, *threading.profiler);
		jobs = memory_globals::default_allocator().make_new<JobManager>(*pool);
	}
	bench::Threading threading;
	ThreadPool* pool;
	JobManager* jobs;
};

// The pool is made on the first call, which needs main to have set up the allocators already.
Engine& engine()
{
	static Engine* e = new Engine();
	return *e;
}

// Runs f(part) for parts 0 .. SYSTEMS - 1 on the pool, as the particle world's job does.
template <class F>
void on_workers(F& f)
{
	// set_kernel takes a plain function, which can't capture f. The callable therefore travels as
	// data, in stream 1 beside the part numbers.
	struct K {
		static void run(KernelWorkload w)
		{
			// A slice reads only the first pointer it is given. That works for any cut of the job
			// because every slot holds the same one.
			F* fn = *w.inout<F*>(1);
			const unsigned* parts = w.inout<unsigned>(0);
			for (unsigned i = 0; i < w.count(); ++i)
				(*fn)(parts[i]);
		}
	};
	// The arrays are static per callable type and rewritten on each call, so on_workers must not
	// run twice at once for one type.
	static unsigned parts[SYSTEMS];
	for (unsigned i = 0; i < SYSTEMS; ++i)
		parts[i] = i;
	static F* fns[SYSTEMS];
	for (unsigned i = 0; i < SYSTEMS; ++i)
		fns[i] = &f;
	Job job("particles");
	job.set_kernel(&K::run);
	job.set_count(SYSTEMS);
	job.set_inout(0, parts, SYSTEMS);
	job.set_inout(1, fns, SYSTEMS);
	// The wait is what keeps f valid: callers pass a lambda on their stack, and the workers hold
	// only its address.
	engine().jobs->wait(engine().jobs->run_job(job, default_slice_settings()));
	// The workers' profiler scopes gather until a frame's profiler update takes
	// them; without frames they would fill the fixed debug heap.
	engine().threading.profiler->clear_events();
}

// --- ours ---------------------------------------------------------------------------

// `drawn`: the cloud has its positions, and a light visualizer whose writers
// read them and the velocities, as a drawn effect has.
datagen::Bytes effect_bytes(uint32_t capacity, const std::vector<datagen::Bytes>& extra_simulators = {},
                            bool drawn = false)
{
	datagen::ParticleCloudDesc c;
	c.capacity = capacity;
	c.channels = {{"position", 16}, {"velocity", 16}, {"age", 4}, {"life", 4}};
	// The offsets come from the channel list, so the channels have to be set before layout() is
	// asked. Operators below name their data by these offsets.
	const auto l = c.layout();
	if (drawn) {
		c.position_channel = "position";
		// Records of the position (0) and a tangent along the velocity (12).
		c.visualizers = {datagen::light_visualizer(
		    {{0, 2}, {2, 2}}, {datagen::particle_operator(0, {l["position"], 0u}), datagen::particle_operator(12, {l["velocity"], 12u})})};
	}
	// Lives run from 1000 to 2000 while a step adds 1/60 to the age, so a particle lasts about
	// 60000 steps or more and deaths are rare in a run.
	c.initializers = {datagen::particle_operator(15, {l["age"], 0.0f}),
	                  datagen::particle_operator(1, {l["life"], 1000.0f, 2000.0f}),
	                  datagen::particle_operator(6, {l["velocity"]})};
	// A billion a second is about 16.7 million in one step of 1/60 s, far above the capacity of
	// 100000, so the capacity sets the count and not the rate.
	datagen::ParticleWords rate = {1e9f, 1e9f};
	for (const auto& w : datagen::particle_flat_curve(1.0f))
		rate.push_back(w);
	rate.push_back(0u);
	// Gravity stands before integration, so a position moves by the velocity already changed in
	// this step. Both peers keep that order. Extra simulators are appended after these four.
	c.simulators = {datagen::particle_operator(0, {l["age"], l["life"]}),
	                datagen::particle_operator(3, {l["velocity"], 0.0f, 0.0f, GRAVITY}),
	                datagen::particle_operator(1, {l["position"], l["velocity"]}),
	                datagen::particle_operator(11, rate)};
	for (const auto& s : extra_simulators)
		c.simulators.push_back(s);
	datagen::ParticleEffectDesc e;
	e.life_time = 1e6f;
	e.clouds = {c};
	return datagen::particle_effect(e);
}

// One resource block, event stream, lock, mesh database and collision cache serve all the systems
// in the list, also when workers update several systems at the same time.
struct Ours {
	Ours(unsigned systems, unsigned per_system, const std::vector<datagen::Bytes>& extra = {}, bool drawn = false)
	    : external(memory_globals::default_allocator()), meshes(memory_globals::default_allocator())
	{
		const datagen::Bytes bytes = effect_bytes(per_system, extra, drawn);
		// The generated bytes are a local that ends with the constructor, while the systems are
		// built on a reference to the resource, so it is copied into a block the object owns.
		block = memory_globals::default_allocator().allocate(bytes.size(), 16);
		memcpy(block, bytes.data(), bytes.size());
		for (unsigned i = 0; i < systems; ++i) {
			list.push_back(std::make_unique<ParticleSystem>(memory_globals::default_allocator(),
			                                                *static_cast<const ParticleSystemResource*>(block),
			                                                matrix4x4_identity(), i + 1, nullptr, nullptr, nullptr,
			                                                external, cs, meshes, cache, IdString64("fx")));
			// The first update fills the cloud; from then on it simulates a full one.
			list.back()->update(DT);
		}
	}
	~Ours()
	{
		// The systems go first, because they were built on the block that is freed next. Members
		// would otherwise be destroyed only after this body.
		list.clear();
		memory_globals::default_allocator().deallocate(block);
	}
	void* block;
	EventStream external;
	CriticalSection cs;
	RenderMeshDatabase meshes;
	CollisionCache cache{memory_globals::default_allocator()};
	std::vector<std::unique_ptr<ParticleSystem>> list;
};

void BM_ours_one_system(benchmark::State& state)
{
	Ours ours(1, PARTICLES);
	for (auto _ : state)
		ours.list[0]->update(DT);
	benchmark::DoNotOptimize(ours.list[0]->num_particles());
	state.SetItemsProcessed(state.iterations() * PARTICLES);
}

// The same system with its positions boxed and what its writers read checked.
void BM_ours_one_drawn_system(benchmark::State& state)
{
	Ours ours(1, PARTICLES, {}, true);
	for (auto _ : state)
		ours.list[0]->update(DT);
	benchmark::DoNotOptimize(ours.list[0]->num_particles());
	state.SetItemsProcessed(state.iterations() * PARTICLES);
}

void BM_ours_64_systems(benchmark::State& state)
{
	Ours ours(SYSTEMS, PARTICLES / SYSTEMS);
	// The part number is the index of a system, and on_workers gives out each number once, so no
	// two threads update the same system in a step.
	auto step = [&](unsigned i) { ours.list[i]->update(DT); };
	for (auto _ : state)
		on_workers(step);
	state.SetItemsProcessed(state.iterations() * (PARTICLES / SYSTEMS) * SYSTEMS);
}

// --- glm, an array of structures ------------------------------------------------------

struct GlmParticle {
	glm::vec3 position;
	glm::vec3 velocity;
	float age;
	float life;
};

// Lives of 1000 to 1999 match the range our effect draws from. Nothing refills the vector, so it
// stays full only while ages are below the lives, about 60000 steps.
struct Glm {
	explicit Glm(unsigned n) : particles(n)
	{
		for (unsigned i = 0; i < n; ++i)
			particles[i] = {glm::vec3(0.0f), glm::vec3(0.0f), 0.0f, 1000.0f + float(i % 1000)};
	}
	void step()
	{
		const glm::vec3 g(0.0f, 0.0f, GRAVITY * DT);
		size_t i = 0;
		while (i < particles.size()) {
			GlmParticle& p = particles[i];
			p.age += DT;
			if (p.age > p.life) {
				// The last particle fills the gap and i stays put, since the one moved in hasn't
				// been aged yet. With three particles and the first dying, the third lands in slot
				// 0 and is aged on the next pass.
				p = particles.back();
				particles.pop_back();
				continue;
			}
			++i;
		}
		for (GlmParticle& p : particles) {
			// g is already multiplied by DT. The velocity is changed first and the position uses
			// the new value.
			p.velocity += g;
			p.position += p.velocity * DT;
		}
	}
	std::vector<GlmParticle> particles;
};

void BM_glm_one_system(benchmark::State& state)
{
	Glm g(PARTICLES);
	for (auto _ : state)
		g.step();
	benchmark::DoNotOptimize(g.particles.data());
	state.SetItemsProcessed(state.iterations() * PARTICLES);
}

void BM_glm_64_systems(benchmark::State& state)
{
	// Each element is a copy of one prototype with its own storage, so the parts can be stepped on
	// different threads.
	std::vector<Glm> parts(SYSTEMS, Glm(PARTICLES / SYSTEMS));
	auto step = [&](unsigned i) { parts[i].step(); };
	for (auto _ : state)
		on_workers(step);
	state.SetItemsProcessed(state.iterations() * (PARTICLES / SYSTEMS) * SYSTEMS);
}

// --- Eigen, structures of arrays -------------------------------------------------------

struct EigenCloud {
	explicit EigenCloud(unsigned n) : position(4, n), velocity(4, n), age(n), life(n), count(n)
	{
		position.setZero();
		velocity.setZero();
		age.setZero();
		for (unsigned i = 0; i < n; ++i)
			life[i] = 1000.0f + float(i % 1000);
	}
	// Moves the last live particle into slot i without shrinking the arrays. With count at 5 and i
	// at 1, count becomes 4 and column 4 is copied to column 1. Killing the last one copies it
	// onto itself.
	void kill(Eigen::Index i)
	{
		--count;
		position.col(i) = position.col(count);
		velocity.col(i) = velocity.col(count);
		age[i] = age[count];
		life[i] = life[count];
	}
	void step()
	{
		// All live ages advance before the kill loop. A particle moved into slot i is thus already
		// aged and needs only the test again, which is why i doesn't advance after a kill.
		age.head(count) += DT;
		for (Eigen::Index i = 0; i < count;) {
			if (age[i] > life[i])
				kill(i);
			else
				++i;
		}
		// The fourth component is zero, so gravity leaves the padding row of the velocities alone.
		Eigen::Array4f g(0.0f, 0.0f, GRAVITY * DT, 0.0f);
		velocity.leftCols(count).colwise() += g;
		position.leftCols(count) += velocity.leftCols(count) * DT;
	}
	// A column is one particle and its four floats lie together. Only the first count columns are
	// live; those behind them are leftovers of kills.
	Eigen::Array<float, 4, Eigen::Dynamic> position, velocity;
	Eigen::ArrayXf age, life;
	Eigen::Index count;
};

void BM_eigen_one_system(benchmark::State& state)
{
	EigenCloud c(PARTICLES);
	for (auto _ : state)
		c.step();
	benchmark::DoNotOptimize(c.position.data());
	state.SetItemsProcessed(state.iterations() * PARTICLES);
}

void BM_eigen_64_systems(benchmark::State& state)
{
	std::vector<EigenCloud> parts(SYSTEMS, EigenCloud(PARTICLES / SYSTEMS));
	auto step = [&](unsigned i) { parts[i].step(); };
	for (auto _ : state)
		on_workers(step);
	state.SetItemsProcessed(state.iterations() * (PARTICLES / SYSTEMS) * SYSTEMS);
}

// --- a vector-language simulator -------------------------------------------------------

// Pulls each particle's velocity towards the cloud's position.
const char* const PULL = "subtract r2, $tm_t(0,0,0,0), r0; multiply r2, r2, $dt(0,0,0,0); add r1, r1, r2; end";

void BM_ours_vector_program(benchmark::State& state)
{
	// The program adds ($tm_t - r0) * $dt to r1. With $tm_t at 0, r0 at 2 and a step of 1/60, r1
	// changes by about -0.033.
	const std::vector<char> program = vmasm::vector_resource(vmasm::vector_program(PULL), 1, 3);
	// The whole step with the program after it, as the Eigen peer below.
	Ours with(1, PARTICLES, {datagen::particle_vector_program(26, {0u, 16u}, program)});
	for (auto _ : state)
		with.list[0]->update(DT);
	state.SetItemsProcessed(state.iterations() * PARTICLES);
}

void BM_eigen_vector_kernel(benchmark::State& state)
{
	EigenCloud c(PARTICLES);
	// Zero matches the identity transform our systems are created with.
	const Eigen::Array4f centre(0.0f, 0.0f, 0.0f, 0.0f);
	for (auto _ : state) {
		c.step();
		// Runs on the positions step() has just integrated, and reads count again because step()
		// may have killed some.
		c.velocity.leftCols(c.count) += ((-c.position.leftCols(c.count)).colwise() + centre) * DT;
	}
	benchmark::DoNotOptimize(c.velocity.data());
	state.SetItemsProcessed(state.iterations() * PARTICLES);
}

// --- billboard records ------------------------------------------------------------

constexpr unsigned BILLBOARDS = 50000;
// The fields start at 0, 12, 20, 24, 28, 36 and 44, and the last float ends at 48. A change to the
// writers' offsets has to keep within this stride.
constexpr unsigned RECORD = 48;

// A cloud of BILLBOARDS particles spread through a box ahead of the camera,
// and the writers of a billboard of centre, size, colour, rotation, pivot,
// tiling and one more float: 48 bytes a record.
struct Billboards {
	// sorted takes its size from records, which works because records is declared before it. Each
	// holds 50000 * 48 = 2400000 bytes.
	Billboards() : records(size_t(BILLBOARDS) * RECORD), sorted(records.size())
	{
		datagen::ParticleCloudDesc c;
		c.capacity = BILLBOARDS;
		c.channels = {{"position", 16}, {"velocity", 16}, {"age", 4}, {"life", 4}, {"size", 4}};
		// Kept as a member because the cloud is made from a pointer into these bytes.
		layout_bytes = datagen::particle_effect([&] {
			datagen::ParticleEffectDesc e;
			e.clouds = {c};
			return e;
		}());
		const auto l = c.layout();
		// The cloud's description follows the effect's header, so the header's size is skipped.
		cloud = cloud::make(memory_globals::default_allocator(),
		                    reinterpret_cast<const char*>(layout_bytes.data()) + sizeof(ParticleSystemResource));
		// No system or emitter runs here, so both counts are set by hand before the channels are
		// filled.
		cloud->n = cloud->draw_n = BILLBOARDS;
		Particles p(*cloud, BILLBOARDS);
		// The fixed seed gives every Billboards the same particles, so both sorts get the same
		// input.
		std::mt19937 random(7);
		std::uniform_real_distribution<float> u(0.0f, 1.0f);
		for (unsigned i = 0; i < BILLBOARDS; ++i) {
			ParticlesVector4I(p, l["position"])[i] = vector4i(u(random) * 20 - 10, u(random) * 50, u(random) * 20 - 10, 0);
			ParticlesVector4I(p, l["velocity"])[i] = vector4i(u(random) - 0.5f, u(random) - 0.5f, u(random), 0);
			ParticlesFloat(p, l["age"])[i] = u(random);
			// Ages are below 1 and lives are at least 1, so each particle is still alive and its
			// age over life lies within the curves.
			ParticlesFloat(p, l["life"])[i] = 1.0f + u(random);
			ParticlesFloat(p, l["size"])[i] = 0.5f + u(random);
		}
		datagen::ParticleWords size = {l["size"], l["age"], l["life"], 12u};
		for (auto w : datagen::particle_curve({1, 1.2f, 1.4f, 1.6f, 1.8f, 2, 2, 2, 2, 2}))
			size.push_back(w);
		size.push_back(0u);
		size.push_back(2u);
		const datagen::ParticleWords color = datagen::particle_color_fields(
		    l["age"], l["life"], datagen::particle_curve({0, 0.5f, 1, 1, 1, 1, 1, 0.5f, 0.25f, 0}),
		    datagen::particle_vector3_curve({{255, 200, 100}, {255, 128, 0}, {64, 64, 64}}), 20u, datagen::PARTICLE_NONE);
		for (const datagen::Bytes& w : {datagen::particle_operator(0, {l["position"], 0u}), datagen::particle_operator(3, size),
		                                datagen::particle_operator(4, color),
		                                datagen::particle_operator(6, {l["velocity"], 24u}),
		                                datagen::particle_operator(1, {0.0f, 28u, 0u}),
		                                datagen::particle_operator(1, {-0.5f, 28u, 1u}),
		                                datagen::particle_operator(13, {12u, 36u, 0u}),
		                                datagen::particle_operator(1, {1.0f, 44u, 0u})}) {
			// The writers are packed end to end and differ in length, so their number is counted
			// separately for write_all.
			stream.insert(stream.end(), w.begin(), w.end());
			++writers;
		}
		camera = matrix4x4_identity();
	}
	~Billboards() { cloud::destroy(memory_globals::default_allocator(), cloud); }

	void fill()
	{
		// The view spans draw_n particles, which the constructor set to BILLBOARDS, as many as
		// records has room for.
		Particles view(*cloud, cloud->draw_n);
		vertex_writers::write_all(reinterpret_cast<const char*>(stream.data()), writers, view, records.data(), RECORD,
		                          nullptr, 0, 0.5f, camera);
	}
	void sort_ours() { billboard_records::sort_back_to_front(records.data(), BILLBOARDS, RECORD, 0, camera, sorted.data()); }
	// The same order with std::sort of (depth, index), the farthest first, then a gather.
	void sort_std()
	{
		// Only the first call allocates. The pairs are still written anew each time, because the
		// sort left them in depth order.
		keys.resize(BILLBOARDS);
		for (unsigned i = 0; i < BILLBOARDS; ++i) {
			float p[3];
			// Copied out because the buffer is plain chars; the centre is the first 12 bytes of a
			// record.
			memcpy(p, records.data() + size_t(i) * RECORD, 12);
			// Depth is the offset from the camera's position, v[12] to v[14], along its y axis,
			// v[4] to v[6]. With the identity camera that is simply y, so a record at y = 40 comes
			// before one at y = 10.
			keys[i] = {(p[0] - camera.v[12]) * camera.v[4] + (p[1] - camera.v[13]) * camera.v[5] +
			               (p[2] - camera.v[14]) * camera.v[6],
			           i};
		}
		// std::sort isn't stable, so records of equal depth may come out in any order.
		std::sort(keys.begin(), keys.end(), [](const std::pair<float, unsigned>& a, const std::pair<float, unsigned>& b) {
			return a.first > b.first;
		});
		// Each record is moved once, after the order is known, and records itself stays untouched,
		// so the next call sorts the same input.
		for (unsigned k = 0; k < BILLBOARDS; ++k)
			memcpy(sorted.data() + size_t(k) * RECORD, records.data() + size_t(keys[k].second) * RECORD, RECORD);
	}

	datagen::Bytes layout_bytes;
	Cloud* cloud;
	std::vector<uint8_t> stream;
	unsigned writers = 0;
	std::vector<char> records, sorted;
	std::vector<std::pair<float, unsigned>> keys;
	Matrix4x4 camera;
};

void BM_ours_billboard_fill_and_sort(benchmark::State& state)
{
	Billboards b;
	for (auto _ : state) {
		b.fill();
		b.sort_ours();
	}
	benchmark::DoNotOptimize(b.sorted.data());
	state.SetItemsProcessed(state.iterations() * BILLBOARDS);
}

void BM_std_sort_billboard_fill_and_sort(benchmark::State& state)
{
	Billboards b;
	for (auto _ : state) {
		b.fill();
		b.sort_std();
	}
	benchmark::DoNotOptimize(b.sorted.data());
	state.SetItemsProcessed(state.iterations() * BILLBOARDS);
}

void BM_ours_billboard_fill(benchmark::State& state)
{
	Billboards b;
	for (auto _ : state)
		b.fill();
	benchmark::DoNotOptimize(b.records.data());
	state.SetItemsProcessed(state.iterations() * BILLBOARDS);
}

void BM_ours_billboard_sort(benchmark::State& state)
{
	Billboards b;
	// Filled once before timing, so the loop measures sorting alone. Without it the buffer would
	// hold only zeros and all depths would tie.
	b.fill();
	for (auto _ : state)
		b.sort_ours();
	benchmark::DoNotOptimize(b.sorted.data());
	state.SetItemsProcessed(state.iterations() * BILLBOARDS);
}

void BM_std_sort_billboard_sort(benchmark::State& state)
{
	Billboards b;
	b.fill();
	for (auto _ : state)
		b.sort_std();
	benchmark::DoNotOptimize(b.sorted.data());
	state.SetItemsProcessed(state.iterations() * BILLBOARDS);
}

BENCHMARK(BM_ours_one_system)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ours_one_drawn_system)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_glm_one_system)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_eigen_one_system)->Unit(benchmark::kMicrosecond);
// The split runs are timed by the clock on the wall, since the calling thread's CPU time would
// leave out what the pool's threads do.
BENCHMARK(BM_ours_64_systems)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_glm_64_systems)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_eigen_64_systems)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ours_vector_program)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_eigen_vector_kernel)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ours_billboard_fill_and_sort)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_std_sort_billboard_fill_and_sort)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ours_billboard_fill)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ours_billboard_sort)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_std_sort_billboard_sort)->Unit(benchmark::kMicrosecond);

void print_ratios(const bench::RatioReporter& r)
{
	// These must equal the registered names, with "/real_time" on the rows that use UseRealTime.
	const char* const rows[][3] = {
	    {"BM_ours_one_system", "BM_eigen_one_system", "one system, ours / Eigen"},
	    {"BM_ours_one_system", "BM_glm_one_system", "one system, ours / glm"},
	    {"BM_ours_64_systems/real_time", "BM_eigen_64_systems/real_time", "64 systems, ours / Eigen"},
	    {"BM_ours_64_systems/real_time", "BM_glm_64_systems/real_time", "64 systems, ours / glm"},
	    {"BM_ours_vector_program", "BM_eigen_vector_kernel", "with a vector program, ours / Eigen"},
	};
	printf("\nns per particle, %u particles, time (below 1: ours faster; goal: ours at or below Eigen); 64 systems on "
	       "%s:\n",
	       PARTICLES, bench::threads_on_cores(WORKERS).c_str());
	for (const auto& row : rows) {
		// Times are in microseconds, so 250 for a step of 100000 particles prints as 250 * 1000 /
		// 100000 = 2.5 ns.
		const double a = r.time(row[0]), b = r.time(row[1]);
		// A row is left out unless both times are above zero, which also keeps the division valid.
		if (a > 0 && b > 0)
			printf("  %-40s %8.3f / %8.3f ns = %5.2fx\n", row[2], a * 1e3 / PARTICLES, b * 1e3 / PARTICLES, a / b);
	}
	// The third row compares our fill with our own fill and sort, so it shows the fill's share of
	// the frame and not a race against a peer.
	const char* const billboard_rows[][3] = {
	    {"BM_ours_billboard_fill_and_sort", "BM_std_sort_billboard_fill_and_sort", "fill and sort, ours / std::sort"},
	    {"BM_ours_billboard_sort", "BM_std_sort_billboard_sort", "sort alone, ours / std::sort"},
	    {"BM_ours_billboard_fill", "BM_ours_billboard_fill_and_sort", "fill alone / fill and sort"},
	};
	printf("\nns per record, %u billboard records of %u bytes, time (below 1: ours faster; goal: ours at or below "
	       "std::sort):\n",
	       BILLBOARDS, RECORD);
	for (const auto& row : billboard_rows) {
		const double a = r.time(row[0]), b = r.time(row[1]);
		if (a > 0 && b > 0)
			printf("  %-40s %8.3f / %8.3f ns = %5.2fx\n", row[2], a * 1e3 / BILLBOARDS, b * 1e3 / BILLBOARDS, a / b);
	}
}

}  // namespace

int main(int argc, char** argv)
{
	// The allocators come first: the error stack below takes one, and the benchmarks allocate from
	// them as soon as they run.
	memory_globals::init();
	error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
	return bench::run_with_ratios(argc, argv, &print_ratios);
}
