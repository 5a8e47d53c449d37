/*
 * Follows an actor record through its life: bytes from the datagen writer are read into an
 * ActorResource, create_resources turns its cooked mesh, hull and height-field data into kit
 * objects, and release_resources gives them up again. Tests that only read need no services, while
 * those that make kit objects start an SDK first. Bad input is tried where a report ends the
 * process and also under ScopedReturningReports, where the code has to carry on with a record
 * marked broken or an object left null. The last test checks the collision behaviour that shape
 * templates give an actor at the start.
 */
#include "engine/physics/actor_resource.h"

#include "engine/physics/actor_connector.h"
#include "engine/physics/physics_world.h"
#include "engine/physics/physx/physics_sdk.h"
#include "engine/physics/physx/physx_sdk.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/profiler/profiler.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_pool.h"
#include "platform/physics/physics.h"
#include "platform/physics/rigid_actor.h"
#include "tests/engine/physics/global_physics_properties.h"
#include "tests/engine/physics/physics_world_fixture.h"
#include "tests/foundation/thread/threading_setup.h"
#include "tests/support/console_hooks_double.h"
#include "tools/datagen/physics_cooking_writer.h"
#include "tools/datagen/physics_properties_writer.h"
#include "tools/datagen/unit_resource_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

using namespace kelvaron;

namespace actor_resource_test_internal {

// The record read from the bytes our writer gives for `r`.
std::unique_ptr<ActorResource> read(const datagen::ActorRecord& r)
{
	Allocator& a = memory_globals::default_allocator();
	datagen::Bytes bytes = datagen::actor_record(r);
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
	InputArchive archive(buffer);
	auto resource = std::make_unique<ActorResource>(a);
	resource->serialize(archive);
	// A refused record may stop short of the end of its bytes, so the position is compared only
	// when reading succeeded. A good record that ends anywhere else means the writer and the
	// reader disagree on the layout.
	if (!resource->broken())
		EXPECT_EQ(archive.size(), archive.position()) << "the whole record is read";
	return resource;
}

// Brings up what a PhysicsSDK needs without a world. Members are built in declaration order,
// whatever the initializer list says, and the later ones take earlier ones as arguments, so
// threading has to stay first and sdk last; they are torn down in reverse.
struct KitServices {
	KitServices()
	    : profiler(memory_globals::debug_allocator(), *threading.manager), pool(1, *threading.manager, profiler),
	      jobs(pool), sdk(jobs, PhysicsSDKSettings())
	{
	}
	// Counts live meshes, hulls and height fields in the SDK, so a return to zero shows that no
	// release was missed.
	unsigned kit_objects()
	{
		const platform::physics::Physics& p = sdk.physx().physics();
		return p.get_nb_triangle_meshes() + p.get_nb_convex_meshes() + p.get_nb_height_fields();
	}
	test::ThreadingSetup threading;
	Profiler profiler;
	ThreadPool pool;
	JobManager jobs;
	PhysicsSDK sdk;
};

datagen::ActorShapeRecord mesh_shape()
{
	datagen::ActorShapeRecord s;
	s.type = datagen::SHAPE_MESH;
	s.shape_data = datagen::cooked_triangle_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
	return s;
}

datagen::ActorShapeRecord convex_shape()
{
	datagen::ActorShapeRecord s;
	s.type = datagen::SHAPE_CONVEX;
	s.shape_data = datagen::cooked_box_hull(1, 2, 3);
	return s;
}

// rows x columns samples of height 3.
datagen::ActorShapeRecord height_field_shape(uint32_t rows, uint32_t columns)
{
	datagen::ActorShapeRecord s;
	s.type = datagen::SHAPE_HEIGHT_FIELD;
	s.rows = rows;
	s.columns = columns;
	// The three scales differ from one another, so a reader that mixed up their order would fail
	// the checks.
	s.height_scale = 0.5f;
	s.row_scale = 2.0f;
	s.column_scale = 4.0f;
	s.multiple_materials = true;
	// Samples alone, at four bytes each with no header; the dimensions travel in the record's own
	// fields.
	s.shape_data = datagen::height_field_samples(
	    std::vector<datagen::CookedHeightSample>(rows * columns, datagen::CookedHeightSample{3, 0, 0, false}));
	return s;
}

}  // namespace actor_resource_test_internal

using namespace actor_resource_test_internal;

TEST(ActorResource, a_record_reads_every_field_and_shape_kind)
{
	datagen::ActorRecord r = datagen::actor_record_on("crate", "lid", "dynamic", false, {});
	datagen::ActorShapeRecord sphere = datagen::sphere_shape(0.25f, {1, 2, 3});
	sphere.shape_template = datagen::id32("trigger");
	sphere.material = datagen::id32("rubber");
	sphere.shape_node = datagen::id32("knob");
	r.shapes = {sphere, datagen::box_shape({1, 2, 3}), datagen::capsule_shape(0.5f, 2.0f), mesh_shape(),
	            convex_shape(), height_field_shape(2, 3)};
	r.mass = 7.5f;
	std::unique_ptr<ActorResource> a = read(r);
	ASSERT_FALSE(a->broken());
	EXPECT_EQ(IdString32("crate"), a->name());
	EXPECT_EQ(IdString32("lid"), a->node());
	EXPECT_EQ(IdString32("dynamic"), a->actor_template());
	EXPECT_EQ(7.5f, a->mass());
	EXPECT_FALSE(a->is_enabled());
	ASSERT_EQ(6u, a->num_shapes());

	const ActorResource::Shape& s = a->shape(0);
	EXPECT_EQ(ActorDesc::SPHERE_SHAPE, s.type);
	EXPECT_EQ(0.25f, s.sphere.radius);
	EXPECT_EQ(IdString32("rubber"), s.material);
	EXPECT_EQ(IdString32("trigger"), a->shape_template(0));
	EXPECT_EQ(IdString32("knob"), a->shape_node(0));
	EXPECT_EQ(2.0f, translation(s.local_tm).y);
	EXPECT_EQ(IdString32("default"), a->shape_template(1));
	EXPECT_EQ(3.0f, a->shape(1).box.radius.z);
	EXPECT_EQ(0.5f, a->shape(2).capsule.radius);
	EXPECT_EQ(2.0f, a->shape(2).capsule.height);
	EXPECT_EQ(r.shapes[3].shape_data.size(), a->shape(3).shape_data.size());
	EXPECT_EQ(nullptr, a->shape(3).shape) << "no kit object before create_resources";
	EXPECT_EQ(ActorDesc::CONVEX_SHAPE, a->shape(4).type);
	const ActorDesc::HeightFieldShape& h = a->shape(5).height_field;
	EXPECT_EQ(nullptr, h.height_field);
	EXPECT_EQ(2u, h.rows);
	EXPECT_EQ(3u, h.columns);
	EXPECT_EQ(0.5f, h.height_scale);
	EXPECT_EQ(2.0f, h.row_scale);
	EXPECT_EQ(4.0f, h.column_scale);
	EXPECT_TRUE(h.multiple_materials);
	// Two rows of three samples at four bytes each; the data stays in the record until
	// create_resources uses it.
	EXPECT_EQ(24u, a->shape(5).shape_data.size());

	EXPECT_EXIT(a->shape_template(6), testing::ExitedWithCode(1), "Assertion failed: shape_index < _shapes.size\\(\\)");
	EXPECT_EXIT(a->shape_node(6), testing::ExitedWithCode(1), "Assertion failed: shape_index < _shapes.size\\(\\)");
}

TEST(ActorResource, plane_and_unknown_shape_types_and_short_height_fields_are_refused)
{
	// Planes are built at run time only: a record holding one stops reading.
	for (int32_t type : {datagen::SHAPE_PLANE, 7, -1}) {
		datagen::ActorShapeRecord s;
		s.type = type;
		EXPECT_EXIT(read(datagen::actor_record_on("a", "n", "static", true, {s})), testing::ExitedWithCode(1),
		            "actor_resource.cpp")
		    << type;
	}
	// Each row breaks a rule. The first is a byte short of the 16 that 2 x 2 samples take. The
	// next two have the right size but a single row or column, which makes no cell. The fourth is
	// empty. The last asks for 2^30 samples, whose 2^32 bytes wrap to 0 in 32-bit arithmetic, so a
	// check done in 32 bits could let 16 bytes pass.
	struct {
		uint32_t rows, columns;
		size_t bytes;
	} const fields[] = {{2, 2, 15}, {1, 4, 16}, {4, 1, 16}, {0, 0, 0}, {0x8000, 0x8000, 16}};
	for (const auto& f : fields) {
		datagen::ActorShapeRecord s = height_field_shape(2, 2);
		s.rows = f.rows;
		s.columns = f.columns;
		s.shape_data.resize(f.bytes);
		EXPECT_EXIT(read(datagen::actor_record_on("a", "n", "static", true, {s})), testing::ExitedWithCode(1),
		            "Height field of [0-9]+ x [0-9]+ samples in [0-9]+ bytes of cooked data")
		    << f.rows << " x " << f.columns;
	}

	// Under reports that return, the record is marked broken for its unit to refuse.
	test::ScopedReturningReports reports;
	// No child process is needed from here on: the report returns, and broken() carries the
	// refusal to the caller.
	datagen::ActorShapeRecord plane;
	plane.type = datagen::SHAPE_PLANE;
	EXPECT_TRUE(read(datagen::actor_record_on("a", "n", "static", true, {plane}))->broken());
	datagen::ActorShapeRecord cut = height_field_shape(3, 3);
	cut.shape_data.pop_back();
	EXPECT_TRUE(read(datagen::actor_record_on("a", "n", "static", true, {cut}))->broken());
}

TEST(ActorResource, cooked_shapes_become_kit_objects_and_drop_their_bytes)
{
	KitServices k;
	{
		// Spheres, boxes and capsules make nothing and keep their (empty) data.
		std::unique_ptr<ActorResource> primitive = read(datagen::actor_record_on(
		    "a", "n", "static", true,
		    {datagen::sphere_shape(1), datagen::box_shape({1, 1, 1}), datagen::capsule_shape(1, 1)}));
		primitive->create_resources(k.sdk);
		EXPECT_EQ(0u, k.kit_objects());
		for (unsigned i = 0; i < 3; ++i)
			EXPECT_EQ(0u, primitive->shape(i).shape_data.size());
		primitive->release_resources(k.sdk);
	}

	std::unique_ptr<ActorResource> a = read(datagen::actor_record_on(
	    "a", "n", "static", true, {mesh_shape(), datagen::sphere_shape(1), convex_shape(), height_field_shape(3, 2)}));
	a->create_resources(k.sdk);
	const platform::physics::Physics& p = k.sdk.physx().physics();
	EXPECT_EQ(1u, p.get_nb_triangle_meshes());
	EXPECT_EQ(1u, p.get_nb_convex_meshes());
	EXPECT_EQ(1u, p.get_nb_height_fields());
	for (unsigned i : {0u, 2u, 3u}) {
		EXPECT_NE(nullptr, a->shape(i).shape) << i;
		EXPECT_EQ(0u, a->shape(i).shape_data.size()) << i;
	}
	EXPECT_EQ(1.0f, a->shape(1).sphere.radius) << "a sphere's radius is no kit object";
	EXPECT_EQ(3u, a->shape(3).height_field.rows) << "the height field keeps its dimensions";

	a->release_resources(k.sdk);
	EXPECT_EQ(0u, k.kit_objects());
	for (unsigned i : {0u, 2u, 3u})
		EXPECT_EQ(nullptr, a->shape(i).shape) << i;
	// Release has set the pointers to null, so a second call finds nothing to give up and does not
	// release an object twice.
	a->release_resources(k.sdk);
	EXPECT_EQ(0u, k.kit_objects());
}

// The kit reports cooked data it makes no object of, which is fatal by
// itself. Where reports return, the object stays null with nothing more
// reported, the record's release passes it over, and an actor made from the
// record has the shapes the kit could make.
TEST(ActorResource, a_cooked_shape_the_kit_cannot_make_stays_null)
{
	// All of this runs in a child process, whose failed expectations would not reach the parent.
	// The findings are therefore printed to stderr as one line and matched there, and _exit ends
	// the child at once without running destructors. Of the two shapes only the sphere can be
	// made, hence one actor shape.
	EXPECT_EXIT(
	    {
		    test::ScopedReturningReports reports;
		    test::PhysicsSetup physics;
		    datagen::ActorShapeRecord broken = convex_shape();
		    broken.shape_data.resize(broken.shape_data.size() - 3);
		    std::unique_ptr<ActorResource> a =
		        read(datagen::actor_record_on("body", "n", "static", true, {datagen::sphere_shape(1), broken}));
		    a->create_resources(physics.sdk);
		    int kit_reports = 0;
		    int other_reports = 0;
		    for (const std::string& m : test::ConsoleRecorder::messages) {
			    // Console lines that are neither assertions nor kit messages are skipped; of the
			    // rest, one about create_convex_mesh is expected and any other counts against the
			    // test.
			    if (m.find("Assertion failed") == std::string::npos && m.find("PhysX: [") == std::string::npos)
				    continue;
			    m.find("[invalid parameter] Physics::create_convex_mesh") != std::string::npos ? ++kit_reports
			                                                                                  : ++other_reports;
		    }
		    const bool null_object = a->shape(1).shape == nullptr;
		    ActorDesc desc(memory_globals::default_allocator());
		    a->make_actor_desc(desc);
		    ActorConnector* actor = physics.world->create_actor(
		        desc, physics.world->allocator().make_new<actor_resource::InitialShapeState>(*a),
		        matrix4x4_identity(), nullptr, nullptr, a->name(), IdString64("unit"));
		    const unsigned shapes = actor->internal_actor().get_nb_shapes();
		    physics.world->release_actor(*actor);
		    a->release_resources(physics.sdk);
		    const platform::physics::Physics& p = physics.sdk.physx().physics();
		    fprintf(stderr, "kit reports %d, others %d, null %d, actor shapes %u, kit objects %u\n", kit_reports,
		            other_reports, null_object, shapes,
		            p.get_nb_triangle_meshes() + p.get_nb_convex_meshes() + p.get_nb_height_fields());
		    fflush(stderr);
		    _exit(0);
	    },
	    testing::ExitedWithCode(0), "kit reports 1, others 0, null 1, actor shapes 1, kit objects 0");
}

TEST(ActorResource, initial_shape_states_answer_from_shape_template_flags)
{
	datagen::PhysicsPropertiesRecord r = datagen::sample_physics_properties();
	// Replaces the sample's shape templates with one for each flag, one with two flags and one
	// with none.
	r.shapes = {{"plain", 0},
	            {"trigger_ghost", datagen::SHAPE_FLAG_TRIGGER | datagen::SHAPE_FLAG_DISABLE_COLLISION},
	            {"unqueried", datagen::SHAPE_FLAG_DISABLE_SCENE_QUERIES},
	            {"ghost", datagen::SHAPE_FLAG_DISABLE_COLLISION},
	            {"unresponsive", datagen::SHAPE_FLAG_DISABLE_RESPONSE},
	            {"trigger", datagen::SHAPE_FLAG_TRIGGER}};
	// Must be set up before any state is asked, since the answers come from looking up the
	// template named by the shape.
	test::GlobalPhysicsProperties properties(datagen::physics_properties(r));
	struct Case {
		// Expected answers per template. A trigger is not simulated even when DISABLE_COLLISION is
		// unset, as the last row shows. Scene queries and response each turn on their own flag
		// alone, so a ghost can still be found by queries.
		const char* templ;
		bool trigger, simulation, scene_query, response;
	} const cases[] = {
	    {"plain", false, true, true, true},
	    {"trigger_ghost", true, false, true, true},
	    {"unqueried", false, true, false, true},
	    {"ghost", false, false, true, true},
	    {"unresponsive", false, true, true, false},
	    {"trigger", true, false, true, true},
	};
	datagen::ActorRecord record = datagen::actor_record_on("a", "n", "static", true, {});
	// Shape i of the record uses the template of case i, so one index serves for both in the loop
	// below.
	for (const Case& c : cases) {
		record.shapes.push_back(datagen::sphere_shape(1));
		record.shapes.back().shape_template = datagen::id32(c.templ);
	}
	std::unique_ptr<ActorResource> a = read(record);
	const actor_resource::InitialShapeState from_record(*a);
	for (unsigned i = 0; i < std::size(cases); ++i) {
		const Case& c = cases[i];
		// Built from the flags of one template, so the index passed to it cannot choose among
		// templates; the record's state does use the index.
		const ShapeFlagsInitialShapeState from_flags((*properties).shape_properties(IdString32(c.templ)).flags);
		for (const IInitialShapeState* s : {static_cast<const IInitialShapeState*>(&from_record),
		                                    static_cast<const IInitialShapeState*>(&from_flags)}) {
			EXPECT_EQ(c.trigger, s->is_trigger_shape(i)) << c.templ;
			EXPECT_EQ(c.simulation, s->is_simulation_shape(i)) << c.templ;
			EXPECT_EQ(c.scene_query, s->is_scene_query_shape(i)) << c.templ;
			EXPECT_EQ(c.response, s->is_collision_response_enabled(i)) << c.templ;
		}
	}
	const DefaultInitialShapeState d;
	EXPECT_TRUE(!d.is_trigger_shape(0) && d.is_simulation_shape(0) && d.is_scene_query_shape(0) &&
	            d.is_collision_response_enabled(0));

	// The record reads without complaint; the missing template name is caught when a state is
	// first asked about the shape.
	datagen::ActorRecord unnamed = datagen::actor_record_on("a", "n", "static", true, {datagen::sphere_shape(1)});
	unnamed.shapes[0].shape_template = 0;
	std::unique_ptr<ActorResource> b = read(unnamed);
	EXPECT_EXIT(actor_resource::InitialShapeState(*b).is_trigger_shape(0), testing::ExitedWithCode(1),
	            "Assertion failed: template_name.nonempty\\(\\)");
	// The six cases take indices 0 to 5, so 6 is the first one refused.
	EXPECT_EXIT(actor_resource::InitialShapeState(*a).is_trigger_shape(6), testing::ExitedWithCode(1),
	            "shape_index < _shapes.size\\(\\)");
}
