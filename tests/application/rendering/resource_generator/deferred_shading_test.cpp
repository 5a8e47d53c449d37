// Deferred shading of local lights: the keys the lights take (shadowless,
// with their own maps, a cube map, the atlas's rectangle, skipped lights),
// the constants each proxy draw carries, lights with materials, light types
// the configuration leaves out, more lights than the key field holds, unit
// reloads and the load checks.

#include "application/rendering/resource_generator/atlased_shadow_mapping.h"
#include "application/rendering/resource_generator/deferred_shading.h"
#include "application/world/render_world.h"
#include "application/world/unit_resource.h"
#include "engine/culling/cullable_objects.h"
#include "engine/material/render_material.h"
#include "engine/renderer/render_globals.h"
#include "engine/renderer/render_settings.h"
#include "engine/scene/light.h"
#include "engine/scene/render_camera.h"
#include "engine/scene/render_light.h"
#include "tests/application/rendering/resource_generator/resource_generator_support.h"
#include "tests/application/world/unit_test_support.h"
#include "tests/application/world/world_test_support.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace kelvaron;
using resource_generator::AtlasedShadowMapping;
using resource_generator::DeferredShading;
using test::generator;

namespace deferred_shading_test {

// Bits 46 and up hold the modifier's index, here 2, and bits 36 to 45, left zero, are the light
// field that each light's keys fill in. `keyed()` selects commands by that 2, so the two must
// change together.
constexpr uint64_t BASE = (1ull << 55) | (2ull << 46);
// The constructor puts this into the static `RenderMaterial::TYPE` before any material exists, and
// the destructor puts NOT_INITIALIZED back.
constexpr unsigned MATERIAL_TYPE = 5;
constexpr unsigned LIGHT_MATERIAL_HANDLE = 70;

// "omni_proxy" of 12 triangles and "spot_proxy" of 2; `spot_proxy` false
// leaves the spot's mesh out (a unit after an edit).
datagen::UnitResourceDesc proxies(unsigned omni_triangles = 12, bool spot_proxy = true)
{
	using datagen::id32;
	datagen::UnitResourceDesc d = test::three_node_unit();
	// Three indices make a triangle, so the default 12 triangles ask for 36 indices and the spot's
	// 6 indices give the 2 primitives that the first test expects.
	d.mesh_geometries = {datagen::mesh_geometry_record(test::positions_geometry(24, omni_triangles * 3, "light")),
	                     datagen::mesh_geometry_record(test::positions_geometry(4, 6, "light"))};
	d.mesh_objects = {datagen::mesh_object_record(id32("omni_proxy"), 0, 1, 0, 1)};
	if (spot_proxy)
		d.mesh_objects.push_back(datagen::mesh_object_record(id32("spot_proxy"), 1, 2, 0, 1));
	return d;
}

datagen::LooseDatabase proxy_database()
{
	datagen::LooseDatabase db;
	db.resources.push_back(
	    {datagen::id64("unit"), datagen::id64("units/proxies"), {{0, datagen::unit_resource(proxies()), {}}}});
	return db;
}

// A light shader: the automatic "world" and every constant deferred shading
// sets, in its one constant buffer; `sort_mode` 1 sorts its passes deferred.
datagen::ShaderDataRecord light_shader(const char* name, uint32_t sort_mode = 0)
{
	using namespace datagen;
	// `value()` builds this record again under another name to find where a variable lies, so the
	// variable list must depend on neither `name` nor `sort_mode`.
	ShaderDataRecord s = test::opaque_shader(
	    name, {test::res(SHADER_CONSTANT_BUFFER, "c_light")},
	    {test::var(SHADER_MATRIX4X4, "world"), test::var(SHADER_VECTOR3, "light_position"),
	     test::var(SHADER_VECTOR3, "light_color"), test::var(SHADER_VECTOR3, "light_falloff"),
	     test::var(SHADER_VECTOR3, "light_proxy_scale"), test::var(SHADER_VECTOR3, "light_spot_falloff"),
	     test::var(SHADER_MATRIX4X4, "world_to_shadow_map"), test::var(SHADER_VECTOR3, "light_vector_to_shadow_map")});
	s.passes_sort_mode = sort_mode;
	return s;
}

// The name must match the `registry_name` that `render_atlas()` configures, because the modifier
// finds the atlas's rectangles through the shared registry.
const char* const WITH_ATLAS = "atlased_shadow_mapping_modifier = \"atlas\"";

// The spot's extra text is the first parameter although the omni entry is written first, so a
// single argument changes the spot alone.
std::string light_types(const std::string& spot_extra = "", const std::string& omni_extra = "")
{
	return "light_types = [ { type = \"omni\" proxy_mesh = \"omni_proxy\" shader = \"light\" " + omni_extra +
	       " } { type = \"spot\" proxy_mesh = \"spot_proxy\" shader = \"light\" " + spot_extra + " } ]";
}

// `output` is a list separated by spaces: the default "hdr half" becomes outputs 0 and 1 of the
// modifier.
std::string deferred(const std::string& types = light_types(), const char* output = "hdr half")
{
	return std::string("{ type = \"deferred_shading\" output = \"") + output +
	       "\" depth_stencil_target = \"depth\" proxy_geometry = \"units/proxies\" " + types + " }";
}

// The commands' packages, runs of one name shortened to "NAMExN".
std::string summary(const std::vector<test::TestRenderDevice::Package>& packages)
{
	// Packages are compared by type alone, so the text proves which commands came and in what
	// order, not their arguments. Eight render target packages and a depth one give
	// "SET_RENDER_TARGETx8 SET_DEPTH_STENCIL_TARGET".
	std::string out;
	for (size_t i = 0; i < packages.size();) {
		const std::string name = test::render_package_name(packages[i].type);
		size_t n = 1;
		while (i + n < packages.size() && packages[i + n].type == packages[i].type)
			++n;
		out += (out.empty() ? "" : " ") + name + (n > 1 ? "x" + std::to_string(n) : "");
		i += n;
	}
	return out;
}

// One executed command reduced to what the key tests compare. The equality and the stream operator
// let googletest compare whole vectors of these and print a readable difference.
struct KeyedCommand {
	unsigned light;  // bits 36 to 45 of the key
	std::string packages;

	bool operator==(const KeyedCommand& o) const { return light == o.light && packages == o.packages; }
};

std::ostream& operator<<(std::ostream& os, const KeyedCommand& c) { return os << "(" << c.light << " " << c.packages << ")"; }

// All eight target slots are set even though the usual configuration names two outputs.
const char* const BIND = "SET_RENDER_TARGETx8 SET_DEPTH_STENCIL_TARGET";
// Goes before a light's proxy draw, under the same key, to bring back the targets and viewport
// that shadow maps replaced. Its leading MARKER closes the one opened with the light's shadow
// work.
const char* const RESTORE = "MARKER SET_RENDER_TARGETx8 SET_DEPTH_STENCIL_TARGET SET_VIEWPORTS";
const char* const SPOT_MAP = "SET_VIEWPORTS SET_RENDER_TARGETx8 SET_DEPTH_STENCIL_TARGET CLEAR MARKER";
// The first cube face differs from the other five by its leading MARKER, which opens the group for
// the whole cube.
const char* const FIRST_FACE = "MARKER SET_RENDER_TARGETx8 SET_VIEWPORTS SET_DEPTH_STENCIL_TARGET CLEAR";
const char* const FACE = "SET_RENDER_TARGETx8 SET_VIEWPORTS SET_DEPTH_STENCIL_TARGET CLEAR";

// Resolves one handle to whatever `material` points at just then. `give_material()` redirects the
// pointer before each update, so several lights can use the same handle and still get different
// materials.
struct MaterialLookup : RenderObjectLookup {
	void* lookup_object(Handle h) override { return h == LIGHT_MATERIAL_HANDLE ? material : nullptr; }
	unsigned lookup_id(Handle) override { return 0; }
	RenderMaterial* material = nullptr;
};

// Fixture with one loaded proxy unit, three light shader templates and a camera. A test loads a
// configuration, adds lights, optionally renders an atlas, then calls `render_lights()` and reads
// the dispatched frame through the helpers. The order of the data members matters:
// `world_services` takes the address of `db`, and `world` takes references from `world_services`,
// so each must be declared after what it uses.
class DeferredLights : public test::GeneratorFixture {
protected:
	DeferredLights()
	    : db(proxy_database()), world_services(1, &db),
	      world(test::heap(), *manager, world_services.jobs, world_services.rm), lights(test::heap()),
	      registry(test::heap()), cullable(test::heap())
	{
		RenderMaterial::TYPE = MATERIAL_TYPE;
		// Pairs of template name and shader name. "light:SHADOW_MAPPING" is the variant that the
		// modifier looks up by itself from the configured "light".
		const char* const shaders[][2] = {{"light", "light_shader"},
		                                  {"light:SHADOW_MAPPING", "light_shadow_shader"},
		                                  {"light_deferred", "light_deferred_shader"}};
		for (const auto& s : shaders) {
			// Just the template "light_deferred" gets sort mode 1; the material test needs it to
			// see a draw leave its light's key.
			ShaderData* d = library.shader(light_shader(s[1], strcmp(s[0], "light_deferred") == 0 ? 1 : 0));
			// The pass's key holds the same bit 55 as BASE. The first key test expects a draw at
			// BASE plus its light field, apart from the low three bits.
			d->passes[0].sort_keys[0] = 1ull << 55;
			add(d);
			shader_data.push_back(d);
			datagen::ShaderTemplateRecord t;
			t.name = test::id(s[0]);
			t.contexts = {{test::id("default"), {{test::id(s[1]), ""}}}};
			manager->add_shader_templates(library.shader_template(t), 1);
			template_names.push_back(s[0]);
		}
		// The cube target "shadow_map_cube" is left out on purpose. Tests that want omni shadow
		// maps create it themselves, and one test relies on its absence.
		target("shadow_map", 512, 512, 1, 1);
		target("atlas", 2048, 1024, 1, 1);

		// The unit has to be loaded before any generator is, because loading the modifier looks
		// the proxy meshes up and asserts when one is not found.
		world_services.rm.register_type(UNIT).load(&unit_resource::load, &unit_resource::destroy);
		world_services.rm.load(IdString32(), UNIT, PROXIES, nullptr);
		world_services.rm.flush();
		services.resource_manager = &world_services.rm;

		camera = std::make_unique<RenderCamera>(
		    CameraData{0.1f, 100.0f, 1.0f, 0, 0, 0, 0, CameraData::PERSPECTIVE_PROJECTION}, matrix4x4_identity());
		camera->update(1.0f, 1.0f, 1.0f);
		// The setting is global and outlives a fixture, so each test starts by switching it on
		// again, whatever the test before it left behind.
		set_shadows(true);
	}
	~DeferredLights() override
	{
		// Users go before what they use: first the generators, then atlases and materials, and
		// after them the proxy unit, the shader templates and last the shaders that the templates
		// refer to.
		generators->unload(rrc, services.resource_manager, &device);
		atlases.clear();
		materials.clear();
		world_services.rm.unload(UNIT, PROXIES, nullptr);
		for (const char* name : template_names)
			manager->remove_shader_template(IdString32(name));
		for (ShaderData* d : shader_data)
			manager->remove_shaders(d, 1);
		RenderMaterial::TYPE = RenderObject::NOT_INITIALIZED;
	}

	void set_shadows(bool on)
	{
		RenderSettings& settings = *render_globals::render_settings();
		// An existing setting is assigned through its index and a missing one is created with
		// `set`, so the call works in the first fixture of the process as well as in later ones.
		if (settings.has("local_lights_cast_shadows"))
			settings["local_lights_cast_shadows"] = on;
		else
			settings.set("local_lights_cast_shadows", on);
	}

	ResourceGeneratorIO view_io()
	{
		ResourceGeneratorIO r = io();
		r.world = &world;
		r.job_manager = &world_services.jobs;
		r.camera = camera.get();
		r.cull_camera = camera.get();
		// The atlas and the deferred modifier get this same registry, which is how one finds the
		// other.
		r.modifier_registry = &registry;
		r.viewport = ResourceGeneratorViewport{0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f};
		return r;
	}

	// Looking along +y: range 1 to 5, cones of 0.5 and 1 rad.
	static LightData data(LightData::Type type, uint32_t flags = 0)
	{
		// Fixed values that several tests calculate from. For example the color (1, 0.5, 0.25)
		// times the intensity 2 is the (2, 1, 0.5) expected in "light_color".
		LightData ld;
		init(ld);
		ld.type = type;
		ld.color = Vector3{1.0f, 0.5f, 0.25f};
		ld.intensity = 2.0f;
		ld.falloff_start = 1.0f;
		ld.falloff_end = 5.0f;
		ld.falloff_exponent = 2.0f;
		ld.spot_angle_start = 0.5f;
		ld.spot_angle_end = 1.0f;
		ld.flags = flags;
		return ld;
	}
	RenderLight& add_light(LightData::Type type, uint32_t flags = 0) { return add_light(data(type, flags), matrix4x4_identity()); }
	RenderLight& add_light(const LightData& ld, const Matrix4x4& world)
	{
		// A deque keeps its elements in place when it grows at the end, so the pointers in
		// `lights` and the references handed to tests stay valid as more lights are added.
		owned.emplace_back(ld, world);
		lights.push_back(&owned.back());
		return owned.back();
	}

	// Gives the light a material of the template `shader`.
	RenderMaterial& give_material(RenderLight& light, const char* shader)
	{
		// The materials are held by pointer so that a later call, which may move the vector's
		// storage, does not move a material that a light already uses.
		materials.push_back(std::make_unique<RenderMaterial>(test::heap()));
		RenderMaterial& m = *materials.back();
		manager->init_shader_template(IdString32(shader), &m.shader());
		// Must come before the update below, which passes the handle and this lookup to the light
		// so that it can find its material.
		lookup.material = &m;
		Light::MaterialUpdatePackage p{{0, 0}, LIGHT_MATERIAL_HANDLE};
		light.update(cullable, 0, Light::UPDATE_MATERIAL, &p.header, &lookup);
		return m;
	}

	DeferredShading& modifier()
	{
		// The cast relies on the configuration from `deferred()`, which puts a single modifier of
		// this type in the generator "g". It needs a `load()` first.
		return *static_cast<DeferredShading*>(generators->resource_generator(IdString32("g"))->modifiers()[0]);
	}

	// The modifier over the test's lights into a context of its own, and
	// whatever its shadow maps add; dispatched.
	void render_lights()
	{
		// The lights are handed to the modifier directly instead of through a run of the
		// generator, so camera culling cannot change which lights arrive or their order.
		ResourceGeneratorIO r = view_io();
		RenderContext* rc = device.new_context();
		rc->set_shader_context(0);
		rc->setup(lc, resource_set);
		output.push_back(rc);
		modifier().render(rc, BASE, r, lights);
		dispatch();
	}

	// A shadow atlas of two 1024-texel maps registered as "atlas", rendered
	// over the first `n` of the test's lights (n 0: none registered yet).
	AtlasedShadowMapping& render_atlas(unsigned n)
	{
		// The "atlas" target is 2048 by 1024 texels, so maps of 1024 by 1024 fit 2048 / 1024 = 2
		// times across and once down: two shadow casters get a rectangle and a third gets none.
		configs.push_back(std::make_unique<test::Config>(
		    "m = { type = \"atlased_shadow_mapping\" output = \"atlas\" max_resolution = [1024, 1024] clear = true "
		    "registry_name = \"atlas\" }"));
		atlases.push_back(std::make_unique<AtlasedShadowMapping>(test::heap()));
		AtlasedShadowMapping& atlas = *atlases.back();
		atlas.load((*configs.back())["m"]);
		// Copies a prefix of `lights` in the same order, because a light's index in this run is
		// also its index in the atlas. A light whose index is n or more lies past the atlas's
		// count.
		Array<RenderLight*> first(test::heap());
		for (unsigned i = 0; i < n; ++i)
			first.push_back(lights[i]);
		ResourceGeneratorIO r = view_io();
		RenderContext* rc = device.new_context();
		rc->set_shader_context(0);
		rc->setup(lc, resource_set);
		output.push_back(rc);
		// Modifier index 1 keeps these commands apart from the deferred modifier's, and `keyed()`
		// leaves them out.
		atlas.render(rc, (1ull << 55) | (1ull << 46), r, first);
		dispatch();
		return atlas;
	}

	// The dispatched commands of the modifier (its modifier index), in order.
	std::vector<KeyedCommand> keyed() const
	{
		std::vector<KeyedCommand> out;
		// The shift drops the 36 low bits and the mask keeps ten, so the light field reads as 0 to
		// 1023. Field 0 is the command that binds the targets.
		for (const test::TestRenderDevice::ExecutedCommand& c : device.frame())
			if (test::modifier_index_of(c.sort_key) == 2)
				out.push_back({unsigned(c.sort_key >> 36) & 1023u, summary(c.packages)});
		return out;
	}
	// The light field of each proxy draw.
	std::vector<unsigned> draw_keys() const
	{
		std::vector<unsigned> out;
		// Unlike `keyed()`, this does not filter by modifier index, so it also finds draws whose
		// pass sorts them outside the modifier's own keys.
		for (const test::TestRenderDevice::ExecutedCommand& c : device.frame())
			for (const test::TestRenderDevice::Package& p : c.packages)
				if (p.type == RenderContext::RENDER)
					out.push_back(unsigned(c.sort_key >> 36) & 1023u);
		return out;
	}
	// `n` floats of a variable in the i-th proxy draw.
	std::vector<float> value(unsigned draw, const char* name, unsigned n) const
	{
		const std::vector<test::TestRenderDevice::Package> draws = packages(RenderContext::RENDER);
		// A missing draw is recorded as a failure and gives an empty vector, so the caller's
		// comparison fails too instead of reading past the end.
		if (draw >= draws.size()) {
			ADD_FAILURE() << "no draw " << draw;
			return {};
		}
		// The package's payload starts with the job and also carries the constant data. The job
		// says where its data begins, and the variable's offset in the shader's layout is added to
		// that.
		const RenderJobPackage job = draws[draw].as<RenderJobPackage>();
		const unsigned at = job.shader_resource_data_offset + test::variable_offset(light_shader("x"), 0, test::id(name));
		return test::floats_at(draws[draw].payload.data(), at, n);
	}
	// The shader record (0 plain, 1 shadow variant) the i-th draw used, -1 for
	// neither.
	int shader_of(unsigned draw, LightData::Type type)
	{
		// A draw is recognized by the address of its shader resources, compared with the two
		// variants of the given light type. A draw made with a light's own material therefore
		// gives -1, and a wrong `type` does too.
		const std::vector<test::TestRenderDevice::Package> draws = packages(RenderContext::RENDER);
		const ShaderResources* used = draws.at(draw).as<RenderJobPackage>().shader_resource;
		for (int k = 0; k < 2; ++k)
			if (modifier().light_type(type).shaders[k].shader.context(0).resources == used)
				return k;
		return -1;
	}

	const IdString64 UNIT{"unit"}, PROXIES{"units/proxies"};
	datagen::LooseDatabase db;
	test::WorldServices world_services;
	RenderWorld world;
	std::vector<ShaderData*> shader_data;
	std::vector<const char*> template_names;
	std::unique_ptr<RenderCamera> camera;
	std::deque<RenderLight> owned;
	Array<RenderLight*> lights;
	ModifierRegistry registry;
	culling::CullableObjects cullable;
	MaterialLookup lookup;
	std::vector<std::unique_ptr<RenderMaterial>> materials;
	std::vector<std::unique_ptr<AtlasedShadowMapping>> atlases;
};

using DeferredLightsDeathTest = DeferredLights;

// Lists a matrix in the order the shader constants hold it, columns before rows: `v[1]` lands at
// place 4 and `v[4]` at place 1.
std::vector<float> transposed(const Matrix4x4& m)
{
	std::vector<float> out;
	for (unsigned c = 0; c < 4; ++c)
		for (unsigned r = 0; r < 4; ++r)
			out.push_back(m.v[r * 4 + c]);
	return out;
}

void expect_near(const std::vector<float>& want, const std::vector<float>& got, const char* what)
{
	// A failed size check leaves this helper, not the test that called it, and keeps the loop from
	// reading past the shorter vector.
	ASSERT_EQ(want.size(), got.size()) << what;
	for (size_t i = 0; i < want.size(); ++i) {
		// Infinities need an exact comparison, since the difference of two infinities is NaN and
		// would fail any tolerance. Finite values get a tolerance that grows with them: about
		// 0.0001 for 10.74, 0.00001 for values up to 1.
		if (std::isinf(want[i]))
			EXPECT_EQ(want[i], got[i]) << what << " " << i;
		else
			EXPECT_NEAR(want[i], got[i], 1e-5f * std::max(1.0f, std::fabs(want[i]))) << what << " " << i;
	}
}


TEST_F(DeferredLights, the_generator_makes_the_modifier_from_its_configuration)
{
	// The atlas is given to the spot entry alone, so the omni row below expects an empty atlas
	// name.
	load(generator(deferred(light_types(WITH_ATLAS))));
	const auto* g = generators->resource_generator(IdString32("g"));
	ASSERT_NE(nullptr, g);
	ASSERT_EQ(1u, g->modifiers().size());
	ASSERT_EQ(resource_generator::DEFERRED_SHADING, g->modifiers()[0]->type);
	const DeferredShading& m = modifier();
	EXPECT_EQ(IdString32("hdr"), m.output(0));
	EXPECT_EQ(IdString32("half"), m.output(1));
	EXPECT_TRUE(m.output(2).empty());
	EXPECT_EQ(IdString32("depth"), m.depth_stencil_target());
	EXPECT_EQ(PROXIES, m.proxy_geometry());
	struct Row {
		LightData::Type type;
		const char* mesh;
		unsigned primitives;
		IdString32 atlas;
	};
	for (const Row& r : {Row{LightData::OMNI, "omni_proxy", 12, IdString32()},
	                     Row{LightData::SPOT, "spot_proxy", 2, IdString32("atlas")}}) {
		const DeferredShading::LightType& t = m.light_type(r.type);
		EXPECT_TRUE(t.configured) << r.mesh;
		EXPECT_EQ(IdString32(r.mesh), t.proxy_mesh);
		EXPECT_EQ(r.primitives, t.job.batch_info.primitives) << r.mesh;
		EXPECT_EQ(1u, t.job.batch_info.instances) << r.mesh;
		EXPECT_EQ(PROXIES, t.job.resource_tag) << r.mesh;
		EXPECT_EQ(IdString32(r.mesh), t.job.object_tag) << r.mesh;
		EXPECT_EQ(r.atlas, t.shadow_atlas_modifier) << r.mesh;
		EXPECT_EQ(IdString32("light"), t.shaders[DeferredShading::PLAIN].shader.name());
		EXPECT_EQ(IdString32("light:SHADOW_MAPPING"), t.shaders[DeferredShading::SHADOW_MAPPING].shader.name());
	}
}

TEST_F(DeferredLights, shadowless_lights_take_consecutive_keys_after_the_binding_of_the_targets)
{
	load(generator(deferred()));
	add_light(LightData::OMNI);
	add_light(LightData::SPOT);
	render_lights();
	const std::vector<KeyedCommand> expected = {{0, BIND}, {1, "RENDER"}, {2, "RENDER"}};
	EXPECT_EQ(expected, keyed());
	// The binding command is under the modifier's own key.
	ASSERT_FALSE(device.frame().empty());
	EXPECT_EQ(BASE, device.frame()[0].sort_key);
	// The mask clears the low three bits, leaving the modifier's key and the light field, here 1
	// for the first light.
	EXPECT_EQ((BASE | (1ull << 36)), device.frame()[1].sort_key & ~uint64_t(7));
	EXPECT_EQ(0, shader_of(0, LightData::OMNI));
	EXPECT_EQ(0, shader_of(1, LightData::SPOT));
}

TEST_F(DeferredLights, each_light_takes_the_keys_its_shadow_work_needs_and_skipped_lights_take_none)
{
	// The lights are chosen so that each way of taking keys occurs: one key in the atlas or
	// without shadow, two for a spot with its own map, seven for a cube of six faces and the draw.
	// The drawn lights take 1 + 1 + 2 + 7 + 1 = 12 keys.
	load(generator(deferred(light_types(WITH_ATLAS))));
	add_light(LightData::SPOT, LightData::CAST_SHADOWS);                      // 0: in the atlas
	add_light(LightData::OMNI);                                                // 1: no shadow
	add_light(LightData::OMNI, LightData::DISABLED);                           // skipped
	add_light(LightData::SPOT, LightData::CAST_SHADOWS);                      // 3: past the atlas: its own map
	add_light(LightData::OMNI, LightData::CAST_SHADOWS);                      // 4: a cube map
	add_light(LightData::SPOT);                                                // 5: no shadow
	LightData dark = data(LightData::OMNI);
	dark.intensity = 0.0f;
	add_light(dark, matrix4x4_identity());  // skipped
	target("shadow_map_cube", 256, 256, 1, 6);
	// Rendered before the modifier, and over light 0 alone. Light 3 then lies past the atlas's
	// count and falls back to a map of its own.
	const AtlasedShadowMapping& atlas = render_atlas(1);
	ASSERT_TRUE(atlas.has_shadow_map(0));
	render_lights();

	// A shadow map takes a key before its light's draw, so that it is finished when the draw
	// samples it: the spot's map is at 3 and its draw at 4. The light in the atlas needs no map
	// here but still gets the restoring command.
	std::vector<KeyedCommand> expected = {{0, BIND}, {1, RESTORE}, {1, "RENDER"}, {2, "RENDER"}, {3, SPOT_MAP},
	                                      {4, RESTORE}, {4, "RENDER"}, {5, FIRST_FACE}};
	for (unsigned face = 1; face < 6; ++face)
		expected.push_back({5 + face, FACE});
	expected.insert(expected.end(), {{11, RESTORE}, {11, "RENDER"}, {12, "RENDER"}});
	EXPECT_EQ(expected, keyed());

	// The shadow variant for the shadow casters; the spot lights' matrices
	// from the atlas and from their own map, the omni's depth conversion.
	EXPECT_EQ((std::vector<int>{1, 0, 1, 1, 0}),
	          (std::vector<int>{shader_of(0, LightData::SPOT), shader_of(1, LightData::OMNI),
	                            shader_of(2, LightData::SPOT), shader_of(3, LightData::OMNI),
	                            shader_of(4, LightData::SPOT)}));
	EXPECT_EQ(transposed(atlas.shadow_transform(0)), value(0, "world_to_shadow_map", 16));
	const std::vector<float> own = value(2, "world_to_shadow_map", 16);
	EXPECT_NE(transposed(matrix4x4_zero()), own);
	EXPECT_NE(transposed(atlas.shadow_transform(0)), own) << "a map of its own, not the atlas's rectangle";
	// With near 0.1 and far 5 the first two values are 5 / 4.9 and -0.1 * 5 / 4.9. The first plus
	// the second divided by the distance gives 0 at distance 0.1 and 1 at distance 5.
	expect_near({5.0f / 4.9f, -0.1f * 5.0f / 4.9f, 0.1f}, value(3, "light_vector_to_shadow_map", 3), "omni");
}

TEST_F(DeferredLights, shadows_need_the_setting_the_flag_the_cube_target_and_a_map_in_the_atlas)
{
	struct Row {
		const char* what;
		bool setting;
		LightData::Type type;
		bool cube;
		std::vector<KeyedCommand> expected;
		int shader;
	};
	// The row without the cube target has to come first, because a target made for one row is
	// still there for the next.
	const Row rows[] = {
	    // The variant is still used and the restoring command still pops.
	    {"no cube target", true, LightData::OMNI, false, {{0, BIND}, {1, RESTORE}, {1, "RENDER"}}, 1},
	    {"setting off", false, LightData::OMNI, true, {{0, BIND}, {1, "RENDER"}}, 0},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.what);
		set_shadows(row.setting);
		if (row.cube)
			target("shadow_map_cube", 256, 256, 1, 6);
		load(generator(deferred()));
		// The pointers are dropped before the lights they point to are destroyed.
		lights.resize(0);
		owned.clear();
		add_light(row.type, LightData::CAST_SHADOWS);
		render_lights();
		EXPECT_EQ(row.expected, keyed());
		EXPECT_EQ(row.shader, shader_of(0, row.type));
	}
}

TEST_F(DeferredLights, a_spot_light_the_atlas_had_no_room_for_is_lit_without_a_shadow)
{
	// Both light types name the atlas here, so the omni light is checked against it as well.
	load(generator(deferred(light_types(WITH_ATLAS, WITH_ATLAS))));
	for (int i = 0; i < 3; ++i)
		add_light(LightData::SPOT, LightData::CAST_SHADOWS);  // the atlas holds two maps
	add_light(LightData::OMNI, LightData::CAST_SHADOWS);      // below the atlas's count: plain shader, cube drawn
	target("shadow_map_cube", 256, 256, 1, 6);
	// All four lights go in, so the third spot is within the atlas's count but has no rectangle.
	// That is a different case from a light past the count, which gets a map of its own.
	const AtlasedShadowMapping& atlas = render_atlas(4);
	ASSERT_TRUE(atlas.has_shadow_map(1));
	ASSERT_FALSE(atlas.has_shadow_map(2));
	render_lights();
	// The third spot takes key 3 with a bare draw, with nothing to restore. The omni's faces
	// follow at 4 to 9 and its draw at 10.
	std::vector<KeyedCommand> expected = {{0, BIND},     {1, RESTORE}, {1, "RENDER"},   {2, RESTORE},
	                                      {2, "RENDER"}, {3, "RENDER"}, {4, FIRST_FACE}};
	for (unsigned face = 1; face < 6; ++face)
		expected.push_back({4 + face, FACE});
	expected.insert(expected.end(), {{10, RESTORE}, {10, "RENDER"}});
	EXPECT_EQ(expected, keyed());
	EXPECT_EQ(1, shader_of(0, LightData::SPOT));
	EXPECT_EQ(1, shader_of(1, LightData::SPOT));
	EXPECT_EQ(0, shader_of(2, LightData::SPOT)) << "no rectangle to sample";
	EXPECT_EQ(0, shader_of(3, LightData::OMNI));
	EXPECT_EQ(transposed(atlas.shadow_transform(1)), value(1, "world_to_shadow_map", 16));
}

TEST_F(DeferredLights, each_draw_carries_its_light_constants)
{
	load(generator(deferred()));
	LightData omni;
	init(omni);
	omni.type = LightData::OMNI;
	omni.color = Vector3{1.0f, 0.5f, 0.25f};
	omni.intensity = 2.0f;
	omni.falloff_start = 1.0f;
	omni.falloff_end = 5.0f;
	omni.falloff_exponent = 2.0f;
	omni.spot_angle_start = 0.5f;
	omni.spot_angle_end = 1.0f;
	// Axes three times too long: the draw's world has unit axes.
	Matrix4x4 scaled = matrix4x4_identity();
	for (unsigned i = 0; i < 3; ++i)
		element(scaled, i, i) = 3.0f;
	translation(scaled) = Vector3{1, 2, 3};
	add_light(omni, scaled);
	// The copy keeps the omni's color, intensity and exponent, which is why both "light_falloff"
	// rows end in 2.
	LightData spot = omni;
	spot.type = LightData::SPOT;
	spot.falloff_start = spot.falloff_end = 4.0f;  // drawn: no fade, an infinite slope
	spot.spot_angle_start = 1.0f;
	spot.spot_angle_end = 2.0f;
	add_light(spot, matrix4x4_identity());
	render_lights();
	ASSERT_EQ(2u, packages(RenderContext::RENDER).size());

	const float inf = std::numeric_limits<float>::infinity();
	struct Row {
		unsigned draw;
		const char* name;
		std::vector<float> want;
	};
	// The middle falloff value is 1 / (end - start): 1 / (5 - 1) = 0.25 for the omni and 1 / 0,
	// infinity, for the spot. The cone angles are halved before use, so the omni's 0.5 and 1 enter
	// the cosines as 0.25 and 0.5.
	const Row rows[] = {
	    {0, "light_position", {1, 2, 3}},
	    {0, "light_color", {2, 1, 0.5f}},
	    {0, "light_falloff", {1, 0.25f, 2}},
	    {0, "light_proxy_scale", {10.74f, 10.74f, 10.74f}},
	    // 1 - cos 0.25, 1 / (cos 0.25 - cos 0.5) + 1, 1 / tan 0.5: for every type.
	    {0, "light_spot_falloff", {0.0310876f, 11.9494f, 1.8304877f}},
	    {1, "light_position", {0, 0, 0}},
	    {1, "light_falloff", {4, inf, 2}},
	    {1, "light_proxy_scale", {1, 4, 0}},
	    // 1 - cos 0.5, 1 / (cos 0.5 - cos 1) + 1, 1 / tan 1.
	    {1, "light_spot_falloff", {0.1224174f, 3.9648844f, 0.6420926f}},
	};
	for (const Row& r : rows)
		expect_near(r.want, value(r.draw, r.name, unsigned(r.want.size())), r.name);
	// The axes of length 3 come out as unit axes while the position is kept. The proxy's size
	// travels separately in "light_proxy_scale".
	Matrix4x4 unit = matrix4x4_identity();
	translation(unit) = Vector3{1, 2, 3};
	EXPECT_EQ(transposed(unit), value(0, "world", 16));
}

TEST_F(DeferredLights, lights_with_a_material_set_it_and_deferred_passes_draw_under_key_zero)
{
	load(generator(deferred()));
	// The material uses the same template name as the light type's plain shader but has resources
	// of its own, so comparing addresses below tells the two apart.
	RenderMaterial& immediate = give_material(add_light(LightData::OMNI), "light");
	give_material(add_light(LightData::SPOT), "light_deferred");
	render_lights();
	// The deferred material's draw, under key 0, sorts first.
	EXPECT_EQ((std::vector<unsigned>{0, 1}), draw_keys());
	const std::vector<test::TestRenderDevice::Package> draws = packages(RenderContext::RENDER);
	ASSERT_EQ(2u, draws.size());
	EXPECT_EQ(immediate.shader().context(0).resources, draws[1].as<RenderJobPackage>().shader_resource)
	    << "the material's shader, not the light type's";
	std::vector<float> color;
	const ShaderTemplate::Context& c = immediate.shader().context(0);
	// The light's constants are also written into the material's own resources, so the offset
	// comes from the material's shader and the stored data is read directly, besides the copies in
	// the two draw packages.
	const ShaderVariable* v = c.shader->object_variable_binder().custom_variable(IdString32("light_color"));
	ASSERT_NE(nullptr, v);
	EXPECT_EQ((std::vector<float>{2, 1, 0.5f}), test::floats_at(c.resources->data, v->offset, 3));
	EXPECT_EQ((std::vector<float>{2, 1, 0.5f}), value(0, "light_color", 3));
	EXPECT_EQ((std::vector<float>{2, 1, 0.5f}), value(1, "light_color", 3));
}

TEST_F(DeferredLights, lights_of_a_type_the_configuration_leaves_out_are_skipped_with_one_warning)
{
	// With the omni entry missing, the one spot among four lights must still draw under key 1: the
	// skipped lights before it use up no key.
	load(generator(deferred("light_types = [ { type = \"spot\" proxy_mesh = \"spot_proxy\" shader = \"light\" } ]")));
	EXPECT_FALSE(modifier().light_type(LightData::OMNI).configured);
	add_light(LightData::OMNI);
	add_light(LightData::DIRECTIONAL);
	add_light(LightData::SPOT);
	add_light(LightData::OMNI);
	testing::internal::CaptureStdout();
	render_lights();
	render_lights();
	const std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ((std::vector<unsigned>{1}), draw_keys());
	for (const char* type : {"omni", "directional"}) {
		const std::string warning = std::string("Deferred shading has no light type for ") + type + " lights";
		// Requires exactly two occurrences. A third would be found by the outer search, and if
		// there were just one, the inner search would return npos, whose increment wraps to 0, so
		// the outer search would find the first again and fail.
		const size_t first = out.find(warning);
		EXPECT_NE(std::string::npos, first) << out;
		// Each line is logged twice, plain and timed.
		EXPECT_EQ(std::string::npos, out.find(warning, out.find(warning, first + 1) + 1)) << "once: " << out;
	}
}

TEST_F(DeferredLights, an_unknown_light_type_is_an_error_at_load_and_its_entry_is_skipped)
{
	testing::internal::CaptureStdout();
	// The bad entry names a valid mesh and shader, so its type alone is the reason to skip it. The
	// omni entry after it must still load.
	load(generator(deferred("light_types = [ { type = \"sun\" proxy_mesh = \"spot_proxy\" shader = \"light\" } "
	                        "{ type = \"omni\" proxy_mesh = \"omni_proxy\" shader = \"light\" } ]")));
	const std::string out = testing::internal::GetCapturedStdout();
	EXPECT_NE(std::string::npos, out.find("Deferred shading has no light type `sun` (omni or spot): entry 0 skipped"))
	    << out;
	EXPECT_TRUE(modifier().light_type(LightData::OMNI).configured);
	EXPECT_FALSE(modifier().light_type(LightData::SPOT).configured);
}

TEST_F(DeferredLights, lights_past_the_key_field_share_its_last_value_and_every_one_is_drawn)
{
	load(generator(deferred()));
	for (int i = 0; i < 1030; ++i)
		add_light(LightData::OMNI);
	// Reports that return from this thread, as they do for data that arrives
	// while the game runs: unlike the returning strategy, they do not depend on
	// how many reports the process made before this test.
	test::ScopedConsole console;
	// Without this scope the assertion on the light count would end the process, as the last test
	// expects, and the lights would never be drawn.
	error_internal::ReturningReportsScope returning;
	render_lights();
	const std::vector<unsigned> keys = draw_keys();
	ASSERT_EQ(1030u, keys.size()) << "the assertion on the count lets every light through";
	// Light i takes key i + 1 because key 0 binds the targets. Light 1022 is the first at 1023,
	// and the seven lights after it share that key, so eight draws have it.
	for (size_t i = 0; i < keys.size(); ++i)
		ASSERT_EQ(i < 1023 ? unsigned(i + 1) : 1023u, keys[i]) << i;
	unsigned too_many = 0, overflow = 0;
	// Each comparison adds 0 or 1, so the sums count the messages that contain each report.
	for (const std::string& m : test::ConsoleRecorder::messages) {
		too_many += m.find("Number of lights intersecting the view frustum exceeds the maximum supported (512).") !=
		            std::string::npos;
		overflow += m.find("Deferred shading takes more than 1023 light keys in one run: the rest share key 1023") !=
		            std::string::npos;
	}
	EXPECT_EQ(1u, too_many);
	EXPECT_EQ(1u, overflow) << "once per run";
}

TEST_F(DeferredLights, reloads_rebuild_the_proxies_only_for_the_proxy_unit)
{
	load(generator(deferred()));
	// The edited unit has an omni proxy of 4 triangles instead of 12, so the primitive count shows
	// whether the modifier rebuilt its job.
	test::LoadedUnit edited(proxies(4), "units/proxies");
	struct Row {
		const char* type;
		const char* name;
		unsigned omni_primitives;
	};
	// The matching row comes last because it changes the modifier for good. The first two each
	// have one of type and name wrong, which proves that both are compared.
	for (const Row& r : {Row{"unit", "units/other", 12}, Row{"material", "units/proxies", 12},
	                     Row{"unit", "units/proxies", 4}}) {
		generators->reload_resource(IdString64(r.type), IdString64(r.name), nullptr, edited.resource);
		EXPECT_EQ(r.omni_primitives, modifier().light_type(LightData::OMNI).job.batch_info.primitives)
		    << r.type << " " << r.name;
	}
	add_light(LightData::OMNI);
	render_lights();
	EXPECT_EQ(4u, packages(RenderContext::RENDER)[0].as<RenderJobPackage>().batch_info.primitives);
}

TEST_F(DeferredLights, runs_without_a_world_or_camera_draw_nothing_and_warn_once)
{
	add_light(LightData::OMNI);
	for (const char* missing : {"world", "camera"}) {
		// Loading again for each case gives a new modifier that has not warned yet. The two runs
		// that follow share it, so a second warning would show up in the captured text.
		load(generator(deferred()));
		ResourceGeneratorIO in = view_io();
		if (strcmp(missing, "world") == 0)
			in.world = nullptr;
		else
			in.camera = nullptr;
		const std::string warning = std::string("Deferred shading runs without a ") + missing + ": nothing is drawn";
		testing::internal::CaptureStdout();
		run("g", in);
		run("g", in);
		const std::string out = testing::internal::GetCapturedStdout();
		const size_t first = out.find(warning);
		EXPECT_NE(std::string::npos, first) << out;
		EXPECT_EQ(std::string::npos, out.find(warning, out.find(warning, first + 1) + 1)) << "once: " << out;
		EXPECT_TRUE(packages(RenderContext::RENDER).empty()) << missing;
	}
}

TEST_F(DeferredLightsDeathTest, broken_configurations_and_too_many_lights_are_reported)
{
	struct Row {
		std::string modifier;
		const char* report;
	};
	// The reports are regular expressions, hence the escaped parentheses. Eight output names
	// already break the limit on targets, "sail" is no mesh of the proxy unit, and the last row
	// leaves out the required names.
	const Row rows[] = {
	    {deferred(light_types(), "a b c d e f g h"), "Assertion failed: n_rts < MAX_RENDER_TARGETS"},
	    {deferred("light_types = [ { type = \"omni\" proxy_mesh = \"sail\" shader = \"light\" } ]"),
	     "Assertion failed: geometry\n"},
	    {deferred("light_types = 3"), "Assertion failed: is_array\\(\\)"},
	    {"{ type = \"deferred_shading\" " + light_types() + " }", "Assertion failed: is_string\\(\\)"},
	};
	// The statement runs in a child process that must exit with code 1, so a failed load does not
	// disturb the generators of the rows after it.
	for (const Row& r : rows)
		EXPECT_EXIT(load(generator(r.modifier)), testing::ExitedWithCode(1), r.report) << r.modifier;

	load(generator(deferred()));
	// The bound is strict: 511 lights would pass and 512 is the first count to be reported. It is
	// half of the 1024 values of the ten-bit light field.
	for (int i = 0; i < 512; ++i)
		add_light(LightData::OMNI);
	EXPECT_EXIT(render_lights(), testing::ExitedWithCode(1),
	            "Assertion failed: n_lights < \\(1<<\\(N_LIGHT_BITS-1\\)\\)\n\nNumber of lights intersecting the view "
	            "frustum exceeds the maximum supported \\(512\\)\\.");
}

}  // namespace deferred_shading_test
