// Mesh drawing against what a user would otherwise write:
// - recording 10,000 skinned meshes of 3 batches each (30,000 draws with their
//   object constants and skinning matrices) from 1, 2, 4 and 8 workers at once,
//   each on pooled contexts of one device, as throughput over one worker;
// - the skinning matrices of a 64-bone set against the same products done with
//   glm. Ratios are ours over theirs.

#include "benchmarks/benchmark_support.h"
#include "engine/geometry/mesh_geometry.h"
#include "engine/geometry/skin_data.h"
#include "engine/geometry/skinning.h"
#include "engine/material/material.h"
#include "engine/material/material_manager.h"
#include "engine/material/material_resource.h"
#include "engine/material/render_material.h"
#include "engine/renderer/device/null_render_device.h"
#include "engine/renderer/device/render_context.h"
#include "engine/renderer/layer_configuration.h"
#include "engine/renderer/render_globals.h"
#include "engine/renderer/resources/render_resource_set.h"
#include "engine/renderer/resources/shader_manager.h"
#include "engine/renderer/state_reflection_stream.h"
#include "engine/scene/mesh_object.h"
#include "engine/scene/render_camera.h"
#include "engine/scene/render_mesh_object.h"
#include "engine/scene/render_scene_graph.h"
#include "engine/scene/scene_graph.h"
#include "foundation/error/error_context.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/math/random.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/resource/resource_loader.h"
#include "foundation/resource/resource_manager.h"
#include "foundation/thread/semaphore.h"
#include "tools/datagen/material_records.h"
#include "tools/datagen/mesh_records.h"
#include "tools/datagen/scene_records.h"
#include "tools/datagen/shader_records.h"

#include <benchmark/benchmark.h>

#define GLM_FORCE_SILENT_WARNINGS
#include <glm/glm.hpp>

#include <atomic>
#include <barrier>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

using namespace kelvaron;

namespace {

Allocator& heap() { return memory_globals::default_allocator(); }

constexpr unsigned MESHES = 10000;
// The size of the separate blend-matrix test only; the recorded meshes have 16 bones, in two sets
// of 8.
constexpr unsigned BONES = 64;

template <class T>
void read(datagen::Bytes bytes, T& into)
{
	// The buffer is given a pointer into bytes, which is a by-value parameter and so outlives the
	// whole serialize call.
	SharedPtr<InputBuffer> b(heap().make_new<MemoryInputBuffer>(bytes.data(), unsigned(bytes.size())), heap());
	InputArchive a(b);
	into.serialize(a);
}

datagen::ShaderVariableRecord var(uint32_t klass, const char* name, uint32_t elements = 0)
{
	datagen::ShaderVariableRecord v;
	v.klass = klass;
	v.elements = elements;
	v.name = datagen::id32(name);
	return v;
}

// A skinned lit shader: world, world_view_proj, inv_world, 8 bones, two material values.
datagen::ShaderDataRecord skinned_shader()
{
	using namespace datagen;
	ShaderDataRecord s;
	s.name = id32("skinned_shader");
	// One constant buffer and one texture, both in slot 0 of their own kind.
	s.resources = {{id32("c_object"), SHADER_CONSTANT_BUFFER, 0}, {id32("diffuse_map"), SHADER_TEXTURE, 0}};
	ShaderConstantBufferRecord cb;
	// The array of 8 bones matches the bone sets in skin_record, which hold 8 indices each.
	cb.variables = {var(SHADER_MATRIX4X4, "world"), var(SHADER_MATRIX4X4, "world_view_proj"),
	                var(SHADER_MATRIX4X4, "inv_world"), var(SHADER_MATRIX4X4_ARRAY, "bones", 8),
	                var(SHADER_VECTOR4, "color"), var(SHADER_SCALAR, "gloss")};
	s.cbuffers = {cb};
	ShaderPassRecord pass;
	pass.layer = id32("opaque");
	s.passes = {pass};
	// Runs last, when the buffers, resources and passes it works from are complete.
	lay_out(s);
	return s;
}

// A skinned geometry of 3 batches over 2 material slots, bone sets of 8 bones.
datagen::MeshGeometryRecord geometry_record()
{
	datagen::MeshGeometryRecord g;
	g.vertices = 3;
	g.stride = 12;
	g.channels = {{datagen::VC_POSITION, datagen::CT_FLOAT3, 0, 0, 0}};
	// Three vertices of 12 bytes, all zero. The positions have no effect on what is measured,
	// since the draws are only recorded for a null device.
	g.vertex_data.resize(36);
	g.indices = {0, 1, 2, 0, 1, 2, 0, 1, 2};
	// The batches use material slot and bone set 0, 1 and 0 in turn, so neighbouring batches
	// always differ and a mesh can't be drawn with one setup.
	g.batches = {{0, 0, 1, 0}, {1, 1, 1, 1}, {0, 2, 1, 0}};
	g.min[0] = g.min[1] = g.min[2] = -1;
	g.max[0] = g.max[1] = g.max[2] = 1;
	// The corner of the box from -1 to 1 lies at the square root of 3, about 1.73, from the
	// centre, so this sphere encloses it.
	g.radius = 1.8f;
	g.materials = {"skin_a", "skin_b"};
	return g;
}

datagen::SkinDataRecord skin_record()
{
	datagen::SkinDataRecord s;
	for (unsigned b = 0; b < 16; ++b) {
		std::array<float, 16> m = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
		// Element 12 is the x translation in the row-vector layout, so each bone gets a distinct
		// matrix.
		m[12] = float(b);
		s.inv_bind_matrices.push_back(m);
		// Node 0 is the mesh's own node, so bones 0 to 15 map to nodes 1 to 16 of the 17-node
		// graph built in Scene.
		s.node_indices.push_back(1 + b);
	}
	s.bone_sets = {{0, 1, 2, 3, 4, 5, 6, 7}, {8, 9, 10, 11, 12, 13, 14, 15}};
	return s;
}

RenderResourceContext& no_context(void*)
{
	static RenderResourceContext* none = nullptr;
	return *none;
}
void no_completion(void*, RenderResourceContext&) {}

// Render handles index this table, as the render world's object table.
struct Objects : RenderObjectLookup {
	// The handle is used directly as an index with no bounds check. It works only while each
	// object is pushed at the position its handle names, which the Scene constructor ensures by
	// reading the table's size just before each push.
	void* lookup_object(Handle h) override { return objects[h]; }
	unsigned lookup_id(Handle h) override { return h; }
	std::vector<void*> objects;
};

// Everything one view of 10,000 skinned meshes needs, built once.
struct Scene {
	Scene()
	    : loader(*bench_threading().manager, nullptr), rm(loader), srs(heap()), shader_data(heap()),
	      template_data(heap()), geometry(heap()), skin(heap()), templ(heap()), graph(0), lc(heap()),
	      resource_set(heap())
	{
		// The globals come first, then the device, and only then the shader manager and the
		// records that are loaded into it.
		render_globals::init();
		device.open(nullptr);
		shaders = std::make_unique<ShaderManager>(heap(), 0);
		read(datagen::shader_data_record(skinned_shader()), shader_data);
		shader_data.passes[0].sort_keys[0] = 1ull << 55;
		datagen::ShaderTemplateRecord t;
		// Three names have to agree: the materials refer to "skinned", its context "default" leads
		// to the shader, and the same "default" is looked up at the end of this constructor for
		// recording.
		t.name = datagen::id32("skinned");
		t.contexts = {{datagen::id32("default"), {{datagen::id32("skinned_shader"), ""}}}};
		read(datagen::shader_template_record(t), template_data);
		shaders->add_shaders(&shader_data, 1, nullptr, no_context, no_completion, nullptr);
		shaders->add_shader_templates(&template_data, 1);
		lc.layer_config_index = 0;

		datagen::MaterialRecord a, b;
		a.name = datagen::id32("skin_a");
		b.name = datagen::id32("skin_b");
		a.shader = b.shader = datagen::id32("skinned");
		// Each material sets a different one of the shader's two values, so the two don't carry
		// identical data.
		datagen::add_variable(a, datagen::SHADER_SCALAR, datagen::id32("gloss"), {0.5f});
		datagen::add_variable(b, datagen::SHADER_VECTOR4, datagen::id32("color"), {1, 1, 1, 1});
		std::vector<datagen::MaterialRecord> records = {a, b};
		// Ordered by hashed id and not by text, so which of the two comes first depends on the
		// hash.
		std::sort(records.begin(), records.end(), [](auto& x, auto& y) { return x.name < y.name; });
		datagen::Bytes m = datagen::material_resource(records);
		SharedPtr<InputBuffer> mb(heap().make_new<MemoryInputBuffer>(m.data(), unsigned(m.size())), heap());
		InputArchive ma(mb);
		materials = static_cast<MaterialManager*>(material_resource::load(nullptr, IdString64("m"), ma, heap(), nullptr));
		materials->initialize(rm);

		// A graph of 17 nodes: the mesh's own and 16 bones under it.
		std::vector<datagen::SceneNodeRecord> nodes = {datagen::scene_node({0, 50, 0}, {0, 50, 0}, datagen::LINK_NONE, 0, 1)};
		// Each bone sits at (n, 0, 0) under the mesh's node at (0, 50, 0), which gives the world
		// position (n, 50, 0) stored beside it.
		for (unsigned n = 1; n < 17; ++n)
			nodes.push_back(datagen::scene_node({float(n), 0, 0}, {float(n), 50, 0}, datagen::LINK_INTERNAL, 0, 1 + n));
		read(datagen::scene_graph_record(nodes), graph);
		// The mesh's records through one archive, as a unit resource holds them.
		datagen::Bytes unit = datagen::mesh_geometry_record(geometry_record());
		// Appends to the same byte block. The order geometry, skin, mesh object is the format: the
		// serialize calls below must read them back in that order, as each continues where the
		// last one stopped.
		datagen::put_bytes(unit, datagen::skin_data_record(skin_record()));
		datagen::put_bytes(unit, datagen::mesh_object_record(datagen::id32("mesh"), 0, 1, 2, 1));
		SharedPtr<InputBuffer> ub(heap().make_new<MemoryInputBuffer>(unit.data(), unsigned(unit.size())), heap());
		InputArchive ua(ub);
		// Geometry and skin are each made known to the archive just before they are read, in
		// stream order and ahead of the mesh object that comes after them.
		ua.remember(&geometry);
		geometry.serialize(ua);
		ua.remember(&skin);
		skin.serialize(ua);
		templ.serialize(ua);
		mesh_geometry::load_render_resources(&geometry, nullptr);

		sri.srs = &srs;
		srs.set_object_allocator(&heap());
		// Fills slot 0, so the handles of materials and meshes start at 1. The graph keeps handle
		// 0 because its twin is attached to the meshes directly and is never looked up here.
		objects.objects.push_back(nullptr);
		graph.render_handle = 0;
		graph_twin = std::make_unique<RenderSceneGraph>(heap(), graph);
		for (unsigned i = 0; i < MESHES; ++i) {
			// All meshes share one template, geometry and material manager, but each is an object
			// of its own with its own handle.
			meshes.push_back(std::make_unique<MeshObject>(heap(), templ, &geometry, materials, IdString64("unit")));
			MeshObject& mesh = *meshes.back();
			mesh.set_scene_graph(graph);
			for (Material* mat : mesh.materials()) {
				// The handle and the reflection interface are set before the render-side twin is
				// built from the material. With two materials per mesh, the first mesh uses
				// handles 1 and 2 for them and 3 for itself, the next 4, 5 and 6.
				mat->render_handle = unsigned(objects.objects.size());
				mat->sri = &sri;
				render_materials.push_back(std::make_unique<RenderMaterial>(heap(), *mat, *shaders));
				objects.objects.push_back(render_materials.back().get());
			}
			mesh.render_handle = unsigned(objects.objects.size());
			mesh.sri = &sri;
			render_meshes.push_back(std::make_unique<RenderMeshObject>(heap(), mesh, IdString64("unit")));
			objects.objects.push_back(render_meshes.back().get());
			render_meshes.back()->node().set_scene_graph(graph_twin.get());
			// Has to follow the loop above, which puts this mesh's materials into the table that
			// is searched here.
			render_meshes.back()->lookup_materials(&objects);
		}
		// The first UPDATE_SHADERS of every mesh, as the render thread applies it.
		RenderPackageStream& rps = srs.render_package_stream(0);
		RenderPackageStream::MessageHeader* h;
		void* p;
		// Drains the stream completely. The cast needs each message's handle to name a mesh slot,
		// since the table holds untyped pointers and can't tell a mesh from a material.
		while (rps.get_message(&h, &p)) {
			auto* header = static_cast<const RenderStatePackageHeader*>(p);
			static_cast<RenderMeshObject*>(objects.objects[header->handle])->update(h->type, header, *shaders);
		}
		// Only after the loop, because the headers it reads point into the stream's packages.
		srs.reset();

		CameraData cd = {};
		cd.near_range = 0.5f;
		cd.far_range = 200.0f;
		cd.vertical_fov = 1.2f;
		cd.type = CameraData::PERSPECTIVE_PROJECTION;
		camera = std::make_unique<RenderCamera>(cd, matrix4x4_identity());
		camera->update(1280, 720, -1);
		// Resolved once here, so that recording passes a ready id instead of looking up the name
		// for each context.
		context_id = shaders->context_id(IdString32("default"));
	}

	// The threading the resource loader needs, made before it.
	static bench::Threading& bench_threading()
	{
		// The constructor's initialiser list reaches this first, so the threading and then the
		// queue pool exist before the loader is built. Both are statics, so a later call only
		// returns the same object.
		static bench::Threading t;
		static bool queues = (init_global_waiting_queue_resource_pool(heap()), true);
		(void)queues;
		return t;
	}

	// Records meshes [begin, end) on one pooled context.
	void record(unsigned begin, unsigned end)
	{
		// Workers run this at the same time on ranges that don't overlap. Each call takes its own
		// context and gives it back at the end, so a frame of 40 chunks makes 40 such round trips.
		RenderContext* rc = device.new_context();
		rc->setup(lc, resource_set);
		rc->set_shader_context(context_id);
		for (unsigned i = begin; i < end; ++i)
			render_meshes[i]->render(rc, camera.get(), device, resource_set, 0, nullptr);
		benchmark::DoNotOptimize(rc->commands().begin());
		device.release_context(rc);
	}

	NullRenderDevice device;
	// Members are built in the order of declaration, so loader has to stay above rm, which is
	// constructed from it.
	ResourceLoader loader;
	ResourceManager rm;
	StateReflectionStream srs;
	StateReflectionInterface sri;
	std::unique_ptr<ShaderManager> shaders;
	ShaderData shader_data;
	ShaderTemplateData template_data;
	MaterialManager* materials;
	MeshGeometry geometry;
	SkinData skin;
	MeshObject templ;
	SceneGraph graph;
	std::unique_ptr<RenderSceneGraph> graph_twin;
	LayerConfiguration lc;
	RenderResourceSet resource_set;
	Objects objects;
	std::vector<std::unique_ptr<MeshObject>> meshes;
	std::vector<std::unique_ptr<RenderMaterial>> render_materials;
	std::vector<std::unique_ptr<RenderMeshObject>> render_meshes;
	std::unique_ptr<RenderCamera> camera;
	unsigned context_id;
};

Scene& scene()
{
	// Built on first use and never deleted, so no destructor of this large structure runs while
	// the program exits.
	static Scene* s = heap().make_new<Scene>();
	return *s;
}

// Counts only the time the calling thread spends on a core, so waiting at a barrier or being
// descheduled does not add to it.
uint64_t thread_cpu_ns()
{
	timespec t;
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
	return uint64_t(t.tv_sec) * 1000000000ull + uint64_t(t.tv_nsec);
}

// n workers record the 10,000 meshes together, each its own share, each
// share in chunks of 250 meshes on pooled contexts.
void BM_record_meshes(benchmark::State& state)
{
	// The first call builds the whole scene, which is why it stands before the workers and the
	// timing loop.
	Scene& s = scene();
	const unsigned n = static_cast<unsigned>(state.range(0));
	constexpr unsigned CHUNK = 250;
	// One party more than there are workers: the benchmark thread takes part too, releasing a
	// frame at start and waiting for its end at done.
	std::barrier start(n + 1), done(n + 1);
	std::atomic<bool> stop{false};
	std::atomic<unsigned> next{0};
	std::atomic<uint64_t> cpu_ns{0};
	std::vector<std::thread> workers;
	for (unsigned w = 0; w < n; ++w)
		workers.emplace_back([&] {
			// Each worker sets up its own error context stack before recording and removes it
			// before it exits.
			error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
			for (;;) {
				// Workers live through all iterations and park here between frames, so creating
				// threads is not part of the measured time.
				start.arrive_and_wait();
				if (stop)
					break;
				uint64_t cpu = thread_cpu_ns();
				// Chunks are claimed as workers become free, so a fast worker records more. The
				// counter hands out 0, 250 and so on up to 9750; a worker that gets 10000 or more
				// is finished. The clamp in the body matters only if MESHES stops being a multiple
				// of CHUNK.
				for (unsigned c; (c = next.fetch_add(CHUNK)) < MESHES;)
					s.record(c, c + CHUNK < MESHES ? c + CHUNK : MESHES);
				// Added before arriving at done, so the sum is complete when the benchmark thread
				// passes that barrier.
				cpu_ns += thread_cpu_ns() - cpu;
				done.arrive_and_wait();
			}
			error_context::delete_thread_error_context_stack(memory_globals::debug_allocator());
		});
	for (auto _ : state) {
		// Safe to reset without a lock, because the workers are all held at start until the next
		// line releases them.
		next = 0;
		start.arrive_and_wait();
		done.arrive_and_wait();
	}
	// Set before the last arrival at start: the workers wake, see the flag and leave without
	// reaching done, so this thread must not wait there either.
	stop = true;
	start.arrive_and_wait();
	for (std::thread& t : workers)
		t.join();
	// An item is one draw, 30,000 for each frame.
	state.SetItemsProcessed(state.iterations() * MESHES * 3);
	// CPU time of all workers together, per frame. With perfect scaling it stays level as n grows;
	// a rise is the cost of contention or shared cores.
	state.counters["cpu_ms_per_frame"] = double(cpu_ns) / 1e6 / double(state.iterations());
}

// ---------------------------------------------------------------------------
// Skinning matrices of a 64-bone set

struct Bones {
	Bones() : skin(heap()), world(heap())
	{
		// The fixed seed gives the two benchmarks equal inputs, although each makes a Bones of its
		// own.
		Random r(7);
		for (unsigned b = 0; b < BONES; ++b) {
			Matrix4x4 m;
			for (float& f : m.v)
				f = r(-1.0f, 1.0f);
			skin.inv_bind_matrices.push_back(m);
			// As 7 and 64 share no factor, this visits each node exactly once but out of order:
			// bone 10 maps to 70 % 64 = 6. The factor 5 below shuffles the bone set in the same
			// way.
			skin.node_indices.push_back((b * 7) % BONES);
			for (float& f : m.v)
				f = r(-1.0f, 1.0f);
			world.push_back(m);
		}
		// The only set, which is why both benchmarks use index 0.
		Vector<unsigned>& set = skin.matrix_index_sets.extend();
		for (unsigned b = 0; b < BONES; ++b)
			set.push_back((b * 5) % BONES);
		for (float& f : transform.v)
			f = r(-1.0f, 1.0f);
	}
	SkinData skin;
	Vector<Matrix4x4> world;
	Matrix4x4 transform;
	Matrix4x4 out[BONES];
};

void BM_blend_matrices_ours(benchmark::State& state)
{
	// Static, because the library may enter this function several times while it settles on an
	// iteration count.
	static Bones* b = heap().make_new<Bones>();
	for (auto _ : state) {
		skinning::calc_blend_matrices(b->out, b->transform, b->world, b->skin, 0);
		benchmark::DoNotOptimize(b->out);
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * BONES);
}

// The same products with glm: our row-major matrices read as glm's
// column-major ones are their transposes, so (I x W x T) is T' x W' x I' there,
// and the transposed result is stored as it is.
void BM_blend_matrices_glm(benchmark::State& state)
{
	static Bones* b = heap().make_new<Bones>();
	// Reading the arrays in place relies on both matrix types being 16 contiguous floats; no
	// conversion is timed or needed.
	const glm::mat4* ibm = reinterpret_cast<const glm::mat4*>(b->skin.inv_bind_matrices.begin());
	const glm::mat4* world = reinterpret_cast<const glm::mat4*>(b->world.begin());
	const glm::mat4 t = *reinterpret_cast<const glm::mat4*>(b->transform.v);
	glm::mat4* out = reinterpret_cast<glm::mat4*>(b->out);
	const unsigned* set = b->skin.matrix_index_sets[0].begin();
	const unsigned* nodes = b->skin.node_indices.begin();
	for (auto _ : state) {
		for (unsigned j = 0; j < BONES; ++j) {
			// Two lookups per output: for j = 13 the set gives bone 65 % 64 = 1, whose node is 7,
			// so inverse bind matrix 1 is combined with world matrix 7.
			unsigned bone = set[j];
			out[j] = glm::transpose(t * world[nodes[bone]] * ibm[bone]);
		}
		benchmark::DoNotOptimize(out);
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * BONES);
}

// Wall time is needed here, because the recording happens on other threads while the benchmark
// thread sleeps at a barrier. It also adds the "/real_time" suffix that print_ratios searches for.
BENCHMARK(BM_record_meshes)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_blend_matrices_ours);
BENCHMARK(BM_blend_matrices_glm);

void print_ratios(const bench::RatioReporter& r)
{
	printf("\nrecording 10,000 meshes x 3 batches, throughput over one worker (above 1: faster; goal 0.7 x N where\n"
	       "the N workers have a core each), %s:\n",
	       bench::cores_text().c_str());
	for (int n : {1, 2, 4, 8}) {
		// The time with n workers over the time with one. Its inverse is the throughput gain, so
		// 0.25 prints as 4.00x; a ratio that isn't positive prints as 0.00x instead of dividing by
		// zero.
		double per = r.ratio("BM_record_meshes/" + std::to_string(n) + "/real_time", "BM_record_meshes/1/real_time");
		printf("  %d worker(s) %6.2fx%s\n", n, per > 0 ? 1.0 / per : 0.0, bench::shared_note(unsigned(n)).c_str());
	}
	printf("\nours / theirs, time:\n");
	printf("  calc_blend_matrices, 64 bones / glm   %6.3f  (goal <= 1.2)\n",
	       r.ratio("BM_blend_matrices_ours", "BM_blend_matrices_glm"));
}

}  // namespace

// The memory system is built in main, as in the program.
int main(int argc, char** argv)
{
	memory_globals::init();
	// The main thread needs its own error context stack as well, since the scene is built and its
	// resources are loaded on it.
	error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
	return bench::run_with_ratios(argc, argv, print_ratios);
}
