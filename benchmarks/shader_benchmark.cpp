// The shader system against what a user would otherwise write: one draw's
// per-object binding (a typical lit shader with 64 frustum lights) against the
// same writes done directly with glm, and render-settings lookups of 50 keys
// against std::unordered_map and absl::flat_hash_map. Ratios are ours over theirs.

#include "benchmarks/benchmark_support.h"
#include "engine/geometry/bounding_volume.h"
#include "engine/material/render_material.h"
#include "engine/renderer/render_settings.h"
#include "engine/renderer/resources/external_variable_binder.h"
#include "engine/renderer/resources/shader.h"
#include "engine/renderer/resources/shader_reflection.h"
#include "foundation/memory/memory_globals.h"

#include <benchmark/benchmark.h>

#include <absl/container/flat_hash_map.h>

#define GLM_FORCE_SILENT_WARNINGS
#include <glm/glm.hpp>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

using namespace kelvaron;
using shader_helper::ExternalVariableBinder;
using shader_helper::ObjectVariableBinder;

namespace {

// Supplies the allocator for the engine objects below, and is called only from inside running
// benchmarks, after main has started the memory system. The binding cases prepare one draw each,
// then repeat only the bind in the timed loop. The settings cases store the same 50 names in
// different containers and look them up in one shared order. The BENCHMARK macros register under
// the names that print_ratios uses to find the results.
Allocator& heap() { return memory_globals::default_allocator(); }

constexpr unsigned LIGHTS = 64;
constexpr unsigned SETTINGS = 50;

// ---------------------------------------------------------------------------
// Per-object binding

ShaderVariable variable(ShaderVariable::Class klass, const char* name, unsigned elements = 0)
{
	// elements stays 0 for a single value and is the array length for array classes.
	ShaderVariable v;
	v.klass = klass;
	v.elements = elements;
	v.name = IdString32(name);
	return v;
}

// A lit mesh shader: two textures, the shared per-view buffer and its own
// buffer with the transforms, the four lights and two material values.
void typical_shader(ShaderData& d)
{
	d.name = IdString32("lit_mesh");
	d.resource_reflection.resources.push_back(ShaderResource{IdString32("diffuse_map"), ShaderResource::TEXTURE, 0});
	d.resource_reflection.resources.push_back(ShaderResource{IdString32("normal_map"), ShaderResource::TEXTURE, 0});
	d.resource_reflection.resources.push_back(ShaderResource{IdString32("c_per_view"), ShaderResource::GLOBAL_CONSTANT_BUFFER, 0});
	d.resource_reflection.resources.push_back(ShaderResource{IdString32("c_per_object"), ShaderResource::CONSTANT_BUFFER, 0});
	// Entry 0 describes c_per_view and entry 1 c_per_object, in the order in which the two buffers
	// were added to the resources.
	d.cbuffer_reflections.resize(2);
	d.cbuffer_reflections[0].variables.push_back(variable(ShaderVariable::SCALAR, "time"));
	ShaderConstantBufferReflection& object = d.cbuffer_reflections[1];
	object.variables.push_back(variable(ShaderVariable::MATRIX4X4, "world"));
	object.variables.push_back(variable(ShaderVariable::MATRIX4X4, "inv_world"));
	object.variables.push_back(variable(ShaderVariable::MATRIX4X4, "world_view_proj"));
	object.variables.push_back(variable(ShaderVariable::MATRIX4X4, "last_world"));
	object.variables.push_back(variable(ShaderVariable::MATRIX4X4_ARRAY, "lights", 4));
	object.variables.push_back(variable(ShaderVariable::VECTOR3, "ambient"));
	object.variables.push_back(variable(ShaderVariable::SCALAR, "exposure"));
	// Each buffer gets its variable offsets and size first, because the layout of the whole
	// resource block below is computed from these reflections.
	for (ShaderConstantBufferReflection& cb : d.cbuffer_reflections) {
		unsigned size = 0;
		shader_reflection::calc_buffer_size_and_var_offsets(&cb, &size);
		cb.size = size;
	}
	unsigned size = 0;
	shader_reflection::calc_rbuffer_size_and_offsets(&size, d.resource_reflection, 2, d.cbuffer_reflections.begin());
	d.resource_reflection.size = size;
}

struct LightRecord {
	glm::vec3 position;
	float type;
	float inv_fade;
	glm::vec3 color;
};

std::vector<LightRecord> lights()
{
	// The seed is fixed, so both draws get the same 64 lights. Types cycle through 0, 1, 2, and
	// inv_fade lies between 0.05 and 0.25, which means a light fades out over 20 down to 4 units.
	std::mt19937 rng(7);
	std::uniform_real_distribution<float> u(-1.0f, 1.0f), c(0.0f, 1.0f);
	std::vector<LightRecord> out;
	for (unsigned i = 0; i < LIGHTS; ++i)
		out.push_back({glm::vec3(u(rng) * 20, u(rng) * 20, u(rng) * 5), float(i % 3), 0.05f + c(rng) * 0.2f,
		               glm::vec3(c(rng), c(rng), c(rng))});
	return out;
}

Matrix4x4 pose(float yaw, const Vector3& position)
{
	Matrix4x4 m = matrix4x4_identity();
	const float cy = std::cos(yaw), sy = std::sin(yaw);
	axis(m, 0) = {cy, sy, 0.0f};
	axis(m, 1) = {-sy, cy, 0.0f};
	translation(m) = position;
	return m;
}

Matrix4x4 projection()
{
	Matrix4x4 p = matrix4x4_zero();
	element(p, 0, 0) = 1.2f;
	element(p, 2, 1) = 1.8f;
	element(p, 1, 2) = 1.001f;
	element(p, 1, 3) = 1.0f;
	element(p, 3, 2) = -0.1f;
	return p;
}

// Sets up one draw as the engine sees it: shader, material, environment values and the context
// that ties them together. c points at other members, so the object must stay where it was built;
// a copy's context would still point into the original.
struct EngineDraw {
	EngineDraw() : data(heap()), shader(heap(), data), material(heap()), externals(heap())
	{
		// The reflection data has to be complete before the binders are set up from it, and the
		// resource block is created after that.
		typical_shader(data);
		shader.setup_binders();
		block = shader.new_resource_data(nullptr);
		material.resources().push_back({IdString32("diffuse_map"), RenderResource(RenderResource::TEXTURE, 0x11)});
		material.resources().push_back({IdString32("normal_map"), RenderResource(RenderResource::TEXTURE, 0x12)});
		// All constants are declared first, then build() runs, and only then are values set by
		// name.
		externals.add_constant(variable(ShaderVariable::MATRIX4X4_ARRAY, "frustum_lights", LIGHTS));
		externals.add_constant(variable(ShaderVariable::SCALAR, "n_frustum_lights"));
		externals.add_constant(variable(ShaderVariable::VECTOR3, "ambient"));
		externals.add_constant(variable(ShaderVariable::SCALAR, "exposure"));
		externals.build();
		Vector<Matrix4x4> records(heap());
		for (const LightRecord& l : lights()) {
			Matrix4x4 m = matrix4x4_zero();
			// The light is packed into one matrix: position in 0 to 2, type in 3, inverse fade in
			// 9 and colour in 12 to 14. The other elements stay zero.
			m.v[0] = l.position.x;
			m.v[1] = l.position.y;
			m.v[2] = l.position.z;
			m.v[3] = l.type;
			m.v[9] = l.inv_fade;
			m.v[12] = l.color.x;
			m.v[13] = l.color.y;
			m.v[14] = l.color.z;
			records.push_back(m);
		}
		externals.set_matrix4x4_array(IdString32("frustum_lights"), records);
		externals.set_scalar(IdString32("n_frustum_lights"), float(LIGHTS));
		// Ambient, exposure, the texture handles and the poses are repeated in GlmDraw. Change
		// both sides together or the two draws no longer match.
		externals.set_vector3(IdString32("ambient"), Vector3{0.1f, 0.1f, 0.2f});
		externals.set_scalar(IdString32("exposure"), 1.5f);
		// The last value, 1.7, is also what GlmDraw::bind subtracts from the distance to a light.
		bv = BoundingVolume{{-1, -1, -1}, {1, 1, 1}, 1.7f};
		c.resources = block;
		c.material = &material;
		c.external_constants = &externals;
		c.bv = &bv;
		c.world = pose(0.3f, {2, 1, 0});
		c.view = pose(-0.2f, {0, -10, -1});
		c.proj = projection();
		c.last_world = pose(0.29f, {2, 1, 0});
	}
	// Runs before the members are destroyed, so the shader that created the block is still there
	// to release it.
	~EngineDraw() { shader.release_resource_data(block); }

	// The shader is constructed over data, so data is declared first and outlives it.
	ShaderData data;
	Shader shader;
	ShaderResources* block;
	RenderMaterial material;
	ExternalVariableBinder externals;
	BoundingVolume bv;
	ObjectVariableBinder::Context c;
};

void BM_object_binding_ours(benchmark::State& state)
{
	EngineDraw d;
	const ObjectVariableBinder& binder = d.shader.object_variable_binder();
	for (auto _ : state) {
		// The context and the block are reused, so an iteration measures the writes alone and no
		// setup or allocation.
		binder.update(d.c);
		benchmark::DoNotOptimize(d.block->data);
		// Forces the writes to count as visible, so the compiler cannot drop the work of an
		// iteration that the next one overwrites.
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_object_binding_ours)->Name("binding/ours");

glm::mat4 to_glm(const Matrix4x4& m)
{
	glm::mat4 g;
	// The bytes are copied unchanged: a row-vector matrix stored by rows is the column-vector
	// matrix stored by columns.
	memcpy(&g[0][0], m.v, sizeof(m.v));
	return g;
}

// The same draw written by hand: glm matrices (column-major, so stored as the
// shader wants them), two texture handles found by name among the material's,
// the four strongest lights picked by the same rule, two environment values.
struct GlmDraw {
	// The two handles take 8 bytes and the alignment moves world to offset 16. Eight matrices of
	// 64 bytes follow, so ambient is at 528, and exposure fills the 4 bytes after it at 540.
	struct Block {
		uint32_t diffuse, normal;
		alignas(16) glm::mat4 world, inv_world, world_view_proj, last_world, lights[4];
		glm::vec3 ambient;
		float exposure;
	};
	struct Channel {
		uint32_t name;
		uint32_t handle;
	};

	GlmDraw()
	    : world(to_glm(pose(0.3f, {2, 1, 0}))), view(to_glm(pose(-0.2f, {0, -10, -1}))), proj(to_glm(projection())),
	      last_world(to_glm(pose(0.29f, {2, 1, 0}))), light_records(lights()),
	      channels{{IdString32("diffuse_map").id(), 0x11}, {IdString32("normal_map").id(), 0x12}}
	{
	}

	uint32_t handle(uint32_t name) const
	{
		// A linear search over two entries; an unknown name gives ~0u.
		for (const Channel& c : channels)
			if (c.name == name)
				return c.handle;
		return ~0u;
	}

	void bind(Block& b) const
	{
		b.diffuse = handle(IdString32("diffuse_map").id());
		b.normal = handle(IdString32("normal_map").id());
		b.world = world;
		b.inv_world = glm::inverse(world);
		// With column vectors the product is written right to left: world applies first, proj
		// last.
		b.world_view_proj = proj * view * world;
		b.last_world = last_world;
		const glm::vec3 origin(world[3]);
		// Null marks a free slot. Weights start at 0 and the comparison below is strict, so a
		// light that has faded out completely never takes a slot.
		const glm::mat4* picked[4] = {nullptr, nullptr, nullptr, nullptr};
		float weights[4] = {0, 0, 0, 0};
		for (unsigned k = 0; k < light_records.size(); ++k) {
			const LightRecord& l = light_records[k];
			// Types above 1 are left out. With types cycling 0, 1, 2 this skips 21 of the 64
			// lights.
			if (l.type > 1.0f)
				continue;
			const float dist = glm::length(l.position - origin) + 0.00001f;
			// Distance is measured from the surface of the bounding sphere, and a light inside it
			// counts as distance 0.
			const float s = glm::clamp(dist - 1.7f, 0.0f, FLT_MAX);
			const float f = glm::clamp(s * l.inv_fade, 0.0f, 1.0f);
			// Weight is the brightness left after linear fading. A white light 11.7 units away
			// with inv_fade 0.05 has s = 10 and f = 0.5, so its weight is 0.5; at 21.7 units or
			// more it is 0.
			const float weight = (1.0f - f) * glm::dot(l.color, glm::vec3(0.2127f, 0.7152f, 0.0721f));
			// Keeps the best four without sorting: a new light replaces the weakest slot if it is
			// stronger. With weights 0.5, 0.2, 0.4, 0.3 a light of 0.35 goes into slot 1. The
			// slots therefore end up in no particular order of strength.
			unsigned weakest = 0;
			for (unsigned j = 1; j < 4; ++j)
				if (weights[j] < weights[weakest])
					weakest = j;
			if (weight > weights[weakest]) {
				weights[weakest] = weight;
				picked[weakest] = &light_matrices[k];
			}
		}
		// Unused slots are written as zero matrices, so nothing from an earlier bind remains in
		// the block.
		for (unsigned j = 0; j < 4; ++j)
			b.lights[j] = picked[j] ? *picked[j] : glm::mat4(0.0f);
		b.ambient = glm::vec3(0.1f, 0.1f, 0.2f);
		b.exposure = 1.5f;
	}

	glm::mat4 world, view, proj, last_world;
	std::vector<LightRecord> light_records;
	// One matrix per light, indexed like light_records, so both need the same length. bind copies
	// the picked ones whole.
	std::vector<glm::mat4> light_matrices = std::vector<glm::mat4>(LIGHTS, glm::mat4(1.0f));
	Channel channels[2];
};

void BM_object_binding_glm(benchmark::State& state)
{
	GlmDraw d;
	GlmDraw::Block block;
	for (auto _ : state) {
		d.bind(block);
		benchmark::DoNotOptimize(&block);
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_object_binding_glm)->Name("binding/glm");

// ---------------------------------------------------------------------------
// Render-settings lookups

std::vector<std::string> setting_names()
{
	std::vector<std::string> names;
	// 7919 and 1000 share no factor, so the 50 numbers are all different: i = 1 gives 919, i = 2
	// gives 838. Duplicates would leave the containers with fewer than 50 keys.
	for (unsigned i = 0; i < SETTINGS; ++i)
		names.push_back("render_setting_" + std::to_string(i * 7919 % 1000));
	return names;
}

// The keys in the order a frame asks for them: every setting, shuffled.
std::vector<IdString32> lookup_order()
{
	std::vector<IdString32> keys;
	for (const std::string& n : setting_names())
		keys.push_back(IdString32(n.c_str()));
	// The fixed seed gives every container the same lookup order. The keys are hashed from their
	// strings here, outside the timed loops.
	std::mt19937 rng(3);
	std::shuffle(keys.begin(), keys.end(), rng);
	return keys;
}

void BM_settings_ours(benchmark::State& state)
{
	RenderSettings settings(heap());
	for (const std::string& n : setting_names())
		settings.set(n.c_str(), true);
	const std::vector<IdString32> keys = lookup_order();
	for (auto _ : state) {
		unsigned on = 0;
		// The result of find is dereferenced without a check, which relies on every key having
		// been set above. All settings are on, so each iteration counts to 50, and the sum keeps
		// the lookups from being optimised away.
		for (IdString32 k : keys)
			on += *settings.find(k) || false;
		benchmark::DoNotOptimize(on);
	}
	state.SetItemsProcessed(state.iterations() * SETTINGS);
}
BENCHMARK(BM_settings_ours)->Name("settings/ours");

template <class Map>
void settings_map(benchmark::State& state)
{
	Map map;
	// The map is keyed by the finished 32-bit id, so its lookups hash an integer and not a string,
	// on equal terms with the engine's container.
	for (const std::string& n : setting_names())
		map[IdString32(n.c_str()).id()] = true;
	const std::vector<IdString32> keys = lookup_order();
	for (auto _ : state) {
		unsigned on = 0;
		for (IdString32 k : keys)
			on += map.find(k.id())->second;
		benchmark::DoNotOptimize(on);
	}
	state.SetItemsProcessed(state.iterations() * SETTINGS);
}
BENCHMARK(settings_map<std::unordered_map<unsigned, bool>>)->Name("settings/std_unordered_map");
BENCHMARK(settings_map<absl::flat_hash_map<unsigned, bool>>)->Name("settings/absl_flat_hash_map");

void print_ratios(const bench::RatioReporter& reporter)
{
	// The goals are only printed as text; nothing compares the ratios with them.
	printf("\nTime ratios (ours / theirs; below 1 means ours is faster)\n");
	printf("object binding, 64 frustum lights / glm:            %6.3f  (goal <= 1.5)\n",
	       reporter.ratio("binding/ours", "binding/glm"));
	printf("settings, 50 keys / std::unordered_map:             %6.3f  (goal <= 1.0)\n",
	       reporter.ratio("settings/ours", "settings/std_unordered_map"));
	printf("settings, 50 keys / absl::flat_hash_map:            %6.3f\n",
	       reporter.ratio("settings/ours", "settings/absl_flat_hash_map"));
}

}  // namespace

// The memory system is built in main, as in the program.
int main(int argc, char** argv)
{
	// Registration has already happened through static initialisers, which do not touch the heap.
	// The benchmark bodies do, so this has to run before them.
	memory_globals::init();
	return bench::run_with_ratios(argc, argv, print_ratios);
}
