// Mesh renderers: the draw built from a unit resource's mesh, the targets,
// material and camera a run records it with, unit reloads, and the runs that
// lack what a draw needs.

#include "application/rendering/render_shading_environment.h"
#include "application/rendering/resource_generator/mesh_renderer.h"
#include "application/rendering/shading_environment.h"
#include "application/world/unit_resource.h"
#include "engine/geometry/mesh_geometry.h"
#include "engine/scene/mesh_object.h"
#include "engine/scene/render_camera.h"
#include "tests/application/rendering/resource_generator/resource_generator_support.h"
#include "tests/application/rendering/shading_environment_support.h"
#include "tests/application/world/unit_test_support.h"
#include "tests/application/world/world_test_support.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

using namespace kelvaron;
using resource_generator::MeshRenderer;
using test::generator;
using test::RunCommand;

namespace mesh_renderer_test {

// Runs mesh renderers against a recording test device and checks the draw they leave there. The
// fixture loads a ship unit, builds a shading environment that holds one material, and places a
// camera. A test then loads a generator from configuration text, runs it with view_io() and
// compares the recorded commands and payloads. The mesh is resolved while the generator loads, but
// the material and the targets are resolved during the run, which decides where a wrong name is
// reported. Wrong names and broken configurations are tried in child processes, because a report
// ends the process with code 1.
constexpr unsigned ENVIRONMENT_TYPE = 10;
constexpr unsigned MATERIAL_TYPE = 5;
// The constructor writes this handle into the environment's material and PaintLookup answers it
// with the render material. Both sides have to use the same number, or the lookup would give null.
constexpr unsigned PAINT_HANDLE = 40;

// Geometries 1 (24 vertices, 36 indices) and 2 (4 vertices, 6 indices); meshes
// "hull" on geometry 1, then "hull" again and "mast" on geometry 2. `swap`
// puts geometry 2 under the first "hull" (the unit after an edit).
datagen::UnitResourceDesc ship(bool swap = false)
{
	using datagen::id32;
	datagen::UnitResourceDesc d = test::three_node_unit();
	d.mesh_geometries = {datagen::mesh_geometry_record(test::positions_geometry(24, 36, "paint")),
	                     datagen::mesh_geometry_record(test::positions_geometry(4, 6, "paint"))};
	// References to geometries count from 1, so 1 means the first entry of mesh_geometries. With
	// `swap` the first "hull" goes from 36 / 3 = 12 triangles to 6 / 3 = 2, which is how the
	// reload test tells the two units apart.
	d.mesh_objects = {datagen::mesh_object_record(id32("hull"), 0, swap ? 2 : 1, 0, 1),
	                  datagen::mesh_object_record(id32("hull"), 1, 2, 0, 1),
	                  datagen::mesh_object_record(id32("mast"), 2, 2, 0, 1)};
	return d;
}

datagen::LooseDatabase ship_database()
{
	datagen::LooseDatabase db;
	// Stored under the same type and name as UNIT and SHIP, the pair by which the fixture's
	// constructor loads it.
	db.resources.push_back({datagen::id64("unit"), datagen::id64("units/ship"), {{0, datagen::unit_resource(ship()), {}}}});
	return db;
}

// "mesh_shader": the automatic "view" and "proj" in its constant buffer.
datagen::ShaderDataRecord mesh_shader()
{
	using namespace datagen;
	// matrix() builds this record again to find where a variable lies in the constant buffer, so
	// the variables here and the names asked for there have to stay in step.
	return test::opaque_shader("mesh_shader", {test::res(SHADER_CONSTANT_BUFFER, "c_mesh")},
	                           {test::var(SHADER_MATRIX4X4, "view"), test::var(SHADER_MATRIX4X4, "proj")});
}

// The render side's objects: the one render material of the environment.
struct PaintLookup : RenderObjectLookup {
	// Handles other than PAINT_HANDLE give null, and so does PAINT_HANDLE until `paint` is set.
	// The constructor therefore sets it before it replays the state messages.
	void* lookup_object(Handle h) override { return h == PAINT_HANDLE ? paint : nullptr; }
	unsigned lookup_id(Handle) override { return 0; }
	RenderMaterial* paint = nullptr;
};

// Pastes `keys` in unchanged, so a test can leave out or break a key on purpose. For example, keys
// of mesh = "hull" give a modifier with the type, the unit, the material "paint" and that mesh.
std::string mesh(const std::string& keys, const char* material = "paint")
{
	return std::string("{ type = \"mesh_renderer\" unit_resource = \"units/ship\" material = \"") + material + "\" " +
	       keys + " }";
}

// No variables and no material of its own: the test gives it its materials.
datagen::ShadingEnvironmentRecord plain_environment()
{
	datagen::ShadingEnvironmentRecord r;
	r.settings = {datagen::shading_setting(r, datagen::id32("default"))};
	return r;
}

// Flattens the resources to type, handle, type, handle, so that one comparison covers kinds,
// handles and binding order.
std::vector<unsigned> handles(const RenderJob& job)
{
	std::vector<unsigned> out;
	for (const RenderResource& r : job.resources) {
		out.push_back(r.type);
		out.push_back(r.render_resource_handle);
	}
	return out;
}

// Keeps the whole chain alive that a draw depends on: unit, environment, render-side environment,
// material and camera. The constructor builds it from the shaders upwards and the destructor
// releases users before what they use.
class MeshRenderers : public test::GeneratorFixture {
protected:
	MeshRenderers()
	    : db(ship_database()), world_services(1, &db), world(world_services), se(test::heap()),
	      materials(test::heap()), stone(test::heap())
	{
		// The type ids are static and outlive the fixture, so the destructor puts them back to
		// NOT_INITIALIZED for the tests that follow.
		RenderShadingEnvironment::TYPE = ENVIRONMENT_TYPE;
		RenderMaterial::TYPE = MATERIAL_TYPE;
		ShaderData* d = library.shader(mesh_shader());
		d->passes[0].sort_keys[0] = 1ull << 55;
		add(d);
		// Kept because the destructor has to name the same shader data when it removes it from the
		// manager.
		mesh_data = d;
		datagen::ShaderTemplateRecord t;
		t.name = test::id("mesh");
		// Leads from the template "mesh" through the context "default" to "mesh_shader". The
		// render material below is initialised from this template by name, so it has to be
		// registered first.
		t.contexts = {{test::id("default"), {{test::id("mesh_shader"), ""}}}};
		manager->add_shader_templates(library.shader_template(t), 1);

		// The type's load and destroy functions have to be known before a unit is asked for. A
		// mesh renderer looks up its geometry at load, so the unit must be flushed in and
		// `services` must point at this manager before a test loads a generator.
		world_services.rm.register_type(UNIT).load(&unit_resource::load, &unit_resource::destroy);
		world_services.rm.load(IdString32(), UNIT, SHIP, nullptr);
		world_services.rm.flush();
		services.resource_manager = &world_services.rm;

		// An environment whose material "paint" draws with "mesh".
		environment_data = test::load_shading_environment(
		    datagen::shading_environment_file(plain_environment()));
		se.setup(environment_data.get(), *world);
		// `stone` only fills the entry for "paint" until the list has been handed to the
		// environment. It is declared after `materials` and so is destroyed before it; clearing
		// the pointers below keeps `materials` from holding the address of a dead object.
		MaterialManager::Materials list(test::heap());
		MaterialManager::MaterialData entry(test::heap());
		entry.material = &stone;
		list.insert(IdString32("paint"), entry);
		materials.set_materials(list);
		se.set_material_manager(materials);
		for (auto& e : materials.materials())
			e.second.material = nullptr;  // the test's own
		paint = std::make_unique<RenderMaterial>(test::heap());
		// Gives the render material its shader from the registered template, without which there
		// would be nothing to draw with.
		manager->init_shader_template(IdString32("mesh"), &paint->shader());
		lookup.paint = paint.get();
		// Set before update_materials(), so that the handle is in place when the change is posted
		// to the state stream.
		se.material(IdString32("paint"))->render_handle = PAINT_HANDLE;
		se.update_materials(ShadingEnvironment::MaterialPackage::ADD);
		env = std::make_unique<RenderShadingEnvironment>(se, test::heap());
		// Plays the render side's part by hand: the messages the environment posted are taken out
		// until the stream is empty and applied to `env`, with `lookup` turning PAINT_HANDLE into
		// the material.
		RenderPackageStream& rps = world.srs.render_package_stream(0);
		RenderPackageStream::MessageHeader* h;
		void* p;
		while (rps.get_message(&h, &p))
			env->update(h->type, static_cast<const RenderStatePackageHeader*>(p), lookup);

		CameraData cd{};
		cd.near_range = 0.1f;
		cd.far_range = 100.0f;
		cd.vertical_fov = 1.0f;
		cd.type = CameraData::PERSPECTIVE_PROJECTION;
		Matrix4x4 at = matrix4x4_identity();
		// Away from the origin, so that the view matrix differs from the identity and a test can
		// tell a real camera matrix from a default one.
		translation(at) = Vector3{1, 2, 3};
		camera = std::make_unique<RenderCamera>(cd, at);
		camera->update(1920, 1080, -1);
	}
	~MeshRenderers() override
	{
		// The generators go first, while the unit and the resource manager they were loaded from
		// still exist.
		generators->unload(rrc, services.resource_manager, &device);
		env.reset();
		// The constructor made this handle up, so it is withdrawn before the environment shuts
		// down.
		se.material(IdString32("paint"))->render_handle = RenderStateObject::NOT_INITIALIZED;
		se.shutdown(*world);
		// The material's shader came from the template, so the material goes before the template,
		// and the template before the shader data it names.
		paint.reset();
		world_services.rm.unload(UNIT, SHIP, nullptr);
		manager->remove_shader_template(IdString32("mesh"));
		manager->remove_shaders(mesh_data, 1);
		RenderMaterial::TYPE = RenderObject::NOT_INITIALIZED;
		RenderShadingEnvironment::TYPE = RenderObject::NOT_INITIALIZED;
	}

	// The complete input for a draw. Tests of a missing part start from this and clear one
	// pointer.
	ResourceGeneratorIO view_io()
	{
		ResourceGeneratorIO r = io();
		r.shading_environment = env.get();
		r.camera = camera.get();
		return r;
	}
	// The cast is unchecked: the generator must be called "g" and have the mesh renderer as its
	// first modifier. Loading replaces the generators, so call this again after a load instead of
	// keeping the reference.
	const MeshRenderer& renderer()
	{
		return *static_cast<const MeshRenderer*>(generators->resource_generator(IdString32("g"))->modifiers()[0]);
	}
	const UnitResource& ship_resource()
	{
		return *static_cast<const UnitResource*>(world_services.rm.get_void_ptr(UNIT, SHIP));
	}
	// Reads 16 floats at the start of the shader's constant data plus the variable's own offset.
	// They are in the shader's layout, so compare them with transposed() matrices.
	std::vector<float> matrix(const test::TestRenderDevice::Package& render, const char* name)
	{
		const RenderJobPackage job = render.as<RenderJobPackage>();
		const unsigned at = job.shader_resource_data_offset + test::variable_offset(mesh_shader(), 0, test::id(name));
		return test::floats_at(render.payload.data(), at, 16);
	}
	// Under reports that return, a reload to a unit without the mesh leaves no
	// draw (the old one names streams that go with the old resource); exits 0
	// when nothing is drawn afterwards.
	void reload_without_the_mesh()
	{
		test::ScopedReturningReports reports;
		error_internal::set_console_wait_time(0.0f);
		datagen::UnitResourceDesc d = ship();
		// With "mast" alone left, the lookup of "hull" fails during the reload. Because reports
		// return here, execution goes on to the run below.
		d.mesh_objects = {datagen::mesh_object_record(datagen::id32("mast"), 0, 2, 0, 1)};
		test::LoadedUnit bare(d, "units/ship");
		generators->reload_resource(UNIT, SHIP, nullptr, bare.resource);
		run("g", view_io());
		// Straight out: the fixture's world, with its physics scene, is still
		// alive, and the leak check at exit cannot see into the engine's heap
		// that holds the scene's pointers.
		_exit(renderer().batch().resources.empty() && packages(RenderContext::RENDER).empty() ? 0 : 2);
	}
	// Colour targets in recorded order, with null for a slot that was unbound. The depth stencil
	// target travels in a command of another type and is not included.
	std::vector<RenderTarget*> bound_targets()
	{
		std::vector<RenderTarget*> out;
		for (const auto& p : packages(RenderContext::SET_RENDER_TARGET))
			out.push_back(p.as<RenderContext::SetRenderTargetMessage>().target);
		return out;
	}

	const IdString64 UNIT{"unit"}, SHIP{"units/ship"};
	ShaderData* mesh_data = nullptr;
	datagen::LooseDatabase db;
	test::WorldServices world_services;
	test::TestWorld world;
	test::LoadedShadingData environment_data;
	ShadingEnvironment se;
	MaterialManager materials;
	Material stone;
	std::unique_ptr<RenderMaterial> paint;
	PaintLookup lookup;
	std::unique_ptr<RenderShadingEnvironment> env;
	std::unique_ptr<RenderCamera> camera;
};

using MeshRenderersDeathTest = MeshRenderers;

// Lists the matrix column by column: out[1] is v[4] and out[4] is v[1]. This is the order in which
// the matrices reach the constant buffer.
std::vector<float> transposed(const Matrix4x4& m)
{
	std::vector<float> out;
	for (unsigned c = 0; c < 4; ++c)
		for (unsigned r = 0; r < 4; ++r)
			out.push_back(m.v[r * 4 + c]);
	return out;
}

}  // namespace mesh_renderer_test

using namespace mesh_renderer_test;

TEST(MeshRendererJobs, a_geometry_becomes_one_instance_of_its_whole_triangle_list)
{
	MeshGeometry g(test::heap());
	g.vertex_stream.vertices = 24;
	g.vertex_stream.render_resource_handle = 0x11;
	g.index_stream.indices = 36;
	g.index_stream.render_resource_handle = 0x22;
	g.vertex_declaration.render_resource_handle = 0x33;
	RenderJob job(test::heap());
	// A leftover texture and an instance count of 5 show that the job is overwritten and not added
	// to.
	job.resources.push_back(RenderResource(RenderResource::TEXTURE, 0x99));
	job.batch_info.instances = 5;
	resource_generator::job_from_geometry(job, g);
	EXPECT_EQ((std::vector<unsigned>{RenderResource::VERTEX_STREAM, 0x11, RenderResource::INDEX_STREAM, 0x22,
	                                 RenderResource::VERTEX_DECLARATION, 0x33}),
	          handles(job))
	    << "in binding order, and what the job held before is gone";
	EXPECT_EQ(BatchInfo::TRIANGLE_LIST, job.batch_info.primitive_type);
	EXPECT_EQ(12u, job.batch_info.primitives);
	EXPECT_EQ(24u, job.batch_info.vertices);
	EXPECT_EQ(0u, job.batch_info.vertex_offset);
	EXPECT_EQ(0u, job.batch_info.index_offset);
	EXPECT_EQ(1u, job.batch_info.instances);
	// 7 / 3 leaves one index over, which is dropped: 2 triangles.
	g.index_stream.indices = 7;
	resource_generator::job_from_geometry(job, g);
	EXPECT_EQ(2u, job.batch_info.primitives) << "whole triangles only";
}

TEST_F(MeshRenderers, the_first_mesh_of_the_name_in_stored_order_is_drawn)
{
	const UnitResource& ur = ship_resource();
	ASSERT_EQ(3u, ur.num_meshes());
	// Two meshes are called "hull". Taking the later one would give geometry 2 and, below, 2
	// triangles and 4 vertices instead of 12 and 24.
	EXPECT_EQ(ur.meshes()[0]->geometry(), resource_generator::lookup_mesh_geometry(ur, IdString32("hull")));
	EXPECT_EQ(ur.meshes()[2]->geometry(), resource_generator::lookup_mesh_geometry(ur, IdString32("mast")));
	EXPECT_EQ(nullptr, resource_generator::lookup_mesh_geometry(ur, IdString32("sail")));

	struct Row {
		const char* mesh;
		unsigned primitives, vertices;
	};
	for (const Row& r : {Row{"hull", 12, 24}, Row{"mast", 2, 4}}) {
		load(generator(mesh(std::string("mesh = \"") + r.mesh + "\"")));
		EXPECT_EQ(r.primitives, renderer().batch().batch_info.primitives) << r.mesh;
		EXPECT_EQ(r.vertices, renderer().batch().batch_info.vertices) << r.mesh;
		EXPECT_EQ(1u, renderer().batch().batch_info.instances) << r.mesh;
		ASSERT_EQ(3u, renderer().batch().resources.size());
		EXPECT_EQ(RenderResource::VERTEX_STREAM, renderer().batch().resources[0].type);
		EXPECT_EQ(RenderResource::INDEX_STREAM, renderer().batch().resources[1].type);
		EXPECT_EQ(RenderResource::VERTEX_DECLARATION, renderer().batch().resources[2].type);
	}
}

TEST_F(MeshRenderers, a_run_binds_the_named_targets_and_draws_through_the_camera)
{
	const std::vector<std::string> targets_only = {
	    "SET_RENDER_TARGET", "SET_RENDER_TARGET", "SET_RENDER_TARGET", "SET_RENDER_TARGET",       "SET_RENDER_TARGET",
	    "SET_RENDER_TARGET", "SET_RENDER_TARGET", "SET_RENDER_TARGET", "SET_DEPTH_STENCIL_TARGET"};
	load(generator(mips("half") + ", " +
	               mesh("mesh = \"hull\" output = \"hdr half\" depth_stencil_target = \"depth\" profiling_scope = \"ship\"")));
	run("g", view_io());
	// The mips take index 1. The profiling scope puts markers at 2 and 4 around the renderer's own
	// index 3, which the target commands and the draw share.
	EXPECT_EQ((std::vector<RunCommand>{{1, {"GENERATE_MIPS"}},
	                                   {2, {"MARKER"}},
	                                   {3, targets_only},
	                                   {3, {"RENDER"}},
	                                   {4, {"MARKER"}}}),
	          commands())
	    << "no viewport and no clear of its own";
	// The names in `output` fill the slots from the first on, and the six left over are bound to
	// null.
	EXPECT_EQ((std::vector<RenderTarget*>{targets[0].get(), targets[1].get(), nullptr, nullptr, nullptr, nullptr,
	                                      nullptr, nullptr}),
	          bound_targets());
	EXPECT_EQ(targets[2].get(),
	          packages(RenderContext::SET_DEPTH_STENCIL_TARGET)[0].as<RenderContext::SetRenderTargetMessage>().target);

	const test::TestRenderDevice::Package render = packages(RenderContext::RENDER)[0];
	const RenderJobPackage job = render.as<RenderJobPackage>();
	EXPECT_EQ(12u, job.batch_info.primitives);
	EXPECT_EQ(transposed(camera->view()), matrix(render, "view"));
	EXPECT_EQ(transposed(camera->projection()), matrix(render, "proj"));
	EXPECT_NE(transposed(matrix4x4_identity()), matrix(render, "view")) << "the camera stands away from the origin";
}

TEST_F(MeshRenderers, without_outputs_only_the_depth_stencil_target_is_bound)
{
	for (const char* keys : {"mesh = \"mast\" depth_stencil_target = \"depth\"", "mesh = \"mast\""}) {
		load(generator(mesh(keys)));
		run("g", view_io());
		// The eight slots are set to null even though no output is named, so colour targets bound
		// earlier do not stay in place for this draw.
		EXPECT_EQ(std::vector<RenderTarget*>(8, nullptr), bound_targets()) << keys;
		const bool with_depth = strstr(keys, "depth") != nullptr;
		EXPECT_EQ(with_depth ? targets[2].get() : nullptr,
		          packages(RenderContext::SET_DEPTH_STENCIL_TARGET)[0].as<RenderContext::SetRenderTargetMessage>().target)
		    << keys;
		EXPECT_EQ(1u, packages(RenderContext::RENDER).size()) << keys;
	}
}

TEST_F(MeshRenderers, reloads_rebuild_the_draw_only_for_the_same_unit_resource)
{
	load(generator(mesh("mesh = \"hull\"")));
	test::LoadedUnit edited(ship(true), "units/ship");
	struct Row {
		const char* type;
		const char* name;
		unsigned primitives_after;
	};
	// The order matters: the first two rows differ from the loaded unit in name or in type and
	// must leave 12 triangles. The last matches in both and switches to the edited unit's 2.
	const Row rows[] = {{"unit", "units/boat", 12}, {"material", "units/ship", 12}, {"unit", "units/ship", 2}};
	for (const Row& r : rows) {
		generators->reload_resource(IdString64(r.type), IdString64(r.name), nullptr, edited.resource);
		EXPECT_EQ(r.primitives_after, renderer().batch().batch_info.primitives) << r.type << " " << r.name;
	}
	run("g", view_io());
	EXPECT_EQ(2u, packages(RenderContext::RENDER)[0].as<RenderJobPackage>().batch_info.primitives);
}

TEST_F(MeshRenderers, runs_without_a_camera_or_environment_draw_nothing_and_warn_once)
{
	struct Row {
		bool environment, camera;
		const char* missing;
	};
	for (const Row& r : {Row{false, true, "shading environment"}, Row{true, false, "camera"}}) {
		load(generator(mesh("mesh = \"hull\" output = \"hdr\"")));
		ResourceGeneratorIO in = view_io();
		if (!r.environment)
			in.shading_environment = nullptr;
		if (!r.camera)
			in.camera = nullptr;
		const std::string warning = std::string("A mesh renderer runs without a ") + r.missing + ": it draws nothing";
		testing::internal::CaptureStdout();
		run("g", in);
		const std::string first = testing::internal::GetCapturedStdout();
		EXPECT_NE(std::string::npos, first.find(warning)) << first;
		// Not even the targets are bound, so a run that lacks a part leaves the device as it was.
		EXPECT_TRUE(commands().empty()) << r.missing;
		testing::internal::CaptureStdout();
		run("g", in);
		const std::string second = testing::internal::GetCapturedStdout();
		EXPECT_EQ(std::string::npos, second.find(warning)) << "once: " << second;
		EXPECT_TRUE(commands().empty()) << r.missing;
	}
}

TEST_F(MeshRenderersDeathTest, broken_configurations_and_missing_names_are_reported)
{
	struct Row {
		std::string modifier;
		const char* report;
	};
	// These are reported by load() itself, before a run: an unknown mesh, a missing or mistyped
	// key, and too many outputs.
	const Row at_load[] = {
	    {mesh("mesh = \"sail\""), "Assertion failed: geometry\n"},
	    {"{ type = \"mesh_renderer\" mesh = \"hull\" material = \"paint\" }", "Assertion failed: is_string\\(\\)"},
	    {"{ type = \"mesh_renderer\" unit_resource = \"units/ship\" material = \"paint\" }",
	     "Assertion failed: is_string\\(\\)"},
	    {"{ type = \"mesh_renderer\" unit_resource = \"units/ship\" mesh = \"hull\" }", "Assertion failed: is_string\\(\\)"},
	    {mesh("mesh = \"hull\" output = 3"), "Assertion failed: is_string\\(\\)"},
	    {mesh("mesh = \"hull\" depth_stencil_target = true"), "Assertion failed: is_string\\(\\)"},
	    {mesh("mesh = \"hull\" output = \"a b c d e f g h\""), "Assertion failed: n_rts < MAX_RENDER_TARGETS"},
	};
	for (const Row& r : at_load)
		EXPECT_EXIT(load(generator(r.modifier)), testing::ExitedWithCode(1), r.report) << r.modifier;

	// These load without a report, since the names are looked up in the environment and the
	// resource set during the run.
	const Row at_render[] = {
	    {mesh("mesh = \"hull\"", "rust"),
	     "Failed looking up material: #ID\\[[0-9a-f]{8}\\] in shading environment"},
	    {mesh("mesh = \"hull\" output = \"nowhere\""),
	     "Resource set does not contain the resource named #ID\\[[0-9a-f]{8}\\]"},
	};
	for (const Row& r : at_render)
		EXPECT_EXIT(
		    {
			    load(generator(r.modifier));
			    run("g", view_io());
		    },
		    testing::ExitedWithCode(1), r.report)
		    << r.modifier;

	// Loaded here in the parent, so that both child processes below start from a working renderer.
	load(generator(mesh("mesh = \"hull\"")));
	// The replacement unit has no meshes. As a temporary it lives to the end of the full
	// expression, long enough for the reload to read it.
	EXPECT_EXIT(generators->reload_resource(IdString64("unit"), IdString64("units/ship"), nullptr,
	                                        test::LoadedUnit(test::three_node_unit(), "units/ship").resource),
	            testing::ExitedWithCode(1), "Assertion failed: geometry\n");
	EXPECT_EXIT(reload_without_the_mesh(), testing::ExitedWithCode(0), "");
}
