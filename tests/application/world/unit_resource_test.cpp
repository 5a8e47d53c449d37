#include "application/world/unit_resource.h"

#include "engine/physics/actor_resource.h"
#include "engine/scene/camera.h"
#include "engine/scene/mesh_object.h"
#include "foundation/error/error.h"
#include "foundation/io/memory_input_buffer.h"
#include "tests/application/world/unit_test_support.h"
#include "tests/support/console_hooks_double.h"
#include "tools/datagen/lod_records.h"
#include "tools/datagen/terrain_records.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

namespace kelvaron {

namespace unit_resource_test_file {

using test::LoadedUnit;

// Under reports that return, each broken description is refused: the
// resource is left empty and not valid, and the world spawns nothing from it.
void load_refused_descriptions()
{
	test::ScopedReturningReports reports;
	error_internal::set_console_wait_time(0.0f);
	using Edit = std::function<void(datagen::UnitResourceDesc&)>;
	const std::pair<const char*, Edit> cases[] = {
	    {"version", [](auto& d) { d.version = 139; }},
	    {"geometry record cut", [](auto& d) { d.mesh_geometries = {datagen::Bytes{5, 0, 0, 0}}; }},
	    {"skin record cut", [](auto& d) { d.skins = {datagen::Bytes{1, 0, 0, 0}}; }},
	    {"mesh objects cut", [](auto& d) { d.mesh_objects = {datagen::Bytes{1, 0, 0, 0}}; }},
	    {"lod object node", [](auto& d) { d.lod_objects = {datagen::lod_object_record({1, 3})}; }},
	    {"terrain node", [](auto& d) { d.terrains = {datagen::terrain_record({1, 3})}; }},
	    {"vehicles", [](auto& d) { d.vehicles = 1; }},
	    {"no nodes", [](auto& d) { d.nodes.clear(); }},
	    {"camera node", [](auto& d) { d.cameras = {datagen::CameraRecord{0, 3}}; }},
	    {"negative light node", [](auto& d) { d.lights = {datagen::LightRecord{0, -1}}; }},
	    {"actor node", [](auto& d) { d.actors = {datagen::ActorRecord{1, datagen::id32("tail"), 1, {}}}; }},
	    {"actor shape kind", [](auto& d) { d.actors = {datagen::ActorRecord{1, d.nodes[0].name, 1, {{9}}}}; }},
	    {"visibility mesh", [](auto& d) { d.visibility_groups = {{1, {0}}}; }},
	    {"groups out of order", [](auto& d) { d.simple_animation_groups = {{5, {}}, {2, {}}}; }},
	    {"triangle finder without geometries", [](auto& d) { d.triangle_finders = {1, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0}; }},
	    {"collection size", [](auto& d) { d.physics_scene_data = {2, 0, 0, 0, 1}; }},
	    {"collection node",
	     [](auto& d) { d.physics_scene_data = datagen::physics_collection({{1, datagen::id32("tail"), 1}}); }},
	    {"short flow", [](auto& d) { d.flow = {1, 2}; }},
	    {"truncated", [](auto& d) { d.joints.resize(1); }},
	};
	unsigned refused = 0;
	test::WorldServices s(1);
	test::TestWorld w(s);
	for (const auto& [what, edit] : cases) {
		datagen::UnitResourceDesc d = test::three_node_unit();
		edit(d);
		datagen::Bytes bytes = datagen::unit_resource(d);
		if (std::string(what) == "truncated")
			bytes.resize(bytes.size() - 60);
		LoadedUnit ur(bytes, "units/refused");
		if (!ur->valid() && ur->scene_graph().num_nodes() == 0 && ur->cameras().empty() && ur->actors().empty() &&
		    test::spawn(*w, *ur) == nullptr)
			++refused;
		else
			fprintf(stderr, "kept: %s\n", what);
	}
	fprintf(stderr, "refused %u of %zu\n", refused, std::size(cases));
	_exit(refused == std::size(cases) ? 0 : 1);
}

// Bundled data streams forward only: a step back is counted.
class ForwardOnlyBuffer : public MemoryInputBuffer {
public:
	using MemoryInputBuffer::MemoryInputBuffer;
	void set_position(int64_t p) override
	{
		rewinds += p < position();
		MemoryInputBuffer::set_position(p);
	}
	unsigned rewinds = 0;
};

}  // namespace unit_resource_test_file

using namespace unit_resource_test_file;

TEST(UnitResource, an_empty_unit_reads_every_field_with_zero_counts)
{
	for (uint32_t version : {datagen::UNIT_VERSION, datagen::UNIT_VERSION_WITH_APEX}) {
		datagen::UnitResourceDesc d = test::three_node_unit();
		d.version = version;
		d.physics_scene_data_64bit = {1, 2, 3, 4};
		d.physics_scene_data = datagen::physics_collection({});
		d.default_material = 77;
		d.skeleton_name = 99;
		d.animation_state_machine = "machines/walk";
		d.script_events = {{3, "Klass", "on_event"}};
		test::LoadedUnit ur(d, "units/empty");
		ASSERT_TRUE(ur->valid()) << version;
		EXPECT_FALSE(ur->has_flow());
		EXPECT_FALSE(ur->has_simple_animation());
		EXPECT_EQ(3u, ur->scene_graph().num_nodes());
		EXPECT_EQ(0u, ur->unused_physics_scene_data().size());
		EXPECT_EQ(4u, ur->physics_scene_data().size());
		EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(ur->physics_scene_data().begin()) % 128);
		EXPECT_EQ(77u, ur->default_material_resource().id());
		EXPECT_EQ(99u, ur->skeleton_name().id());
		EXPECT_EQ(IdString64("machines/walk"), ur->animation_state_machine());
		EXPECT_EQ(IdString64("units/empty"), ur->name());
		ASSERT_EQ(1u, ur->script_events().size());
		EXPECT_STREQ("on_event", ur->script_events().data(0).f.c_str());
	}
}

TEST(UnitResource, mesh_objects_are_read_from_a_stream_that_cannot_step_back)
{
	datagen::UnitResourceDesc d = test::three_node_unit();
	d.mesh_geometries = {datagen::mesh_geometry_record(datagen::one_triangle_geometry("m"))};
	d.mesh_objects = {datagen::mesh_object_record(datagen::id32("a"), 0, 1, 0, 1),
	                  datagen::mesh_object_record(datagen::id32("b"), 2, 1, 0, 1)};
	datagen::Bytes bytes = datagen::unit_resource(d);
	Allocator& a = memory_globals::default_allocator();
	ForwardOnlyBuffer* buffer = a.make_new<ForwardOnlyBuffer>(bytes.data(), unsigned(bytes.size()));
	SharedPtr<InputBuffer> shared(buffer, a);
	InputArchive archive(shared);
	auto* ur = static_cast<UnitResource*>(unit_resource::load(nullptr, IdString64("units/streamed"), archive, a, nullptr));
	EXPECT_EQ(0u, buffer->rewinds);
	ASSERT_TRUE(ur->valid());
	ASSERT_EQ(2u, ur->num_meshes());
	EXPECT_EQ(IdString32("b"), ur->meshes()[1]->name());
	EXPECT_EQ(ur->mesh_geometries()[0], ur->meshes()[1]->geometry());
	unit_resource::destroy(nullptr, ur, a, nullptr);
}

TEST(UnitResource, records_are_read_in_order_into_their_lists)
{
	datagen::UnitResourceDesc d = test::three_node_unit();
	d.cameras = {datagen::CameraRecord{datagen::id32("a"), 1}, datagen::CameraRecord{datagen::id32("b"), 2}};
	datagen::LightRecord l;
	l.node = 2;
	l.color = {0.5f, 0.25f, 1.0f};
	l.flags = datagen::LIGHT_DISABLED;
	d.lights = {l};
	d.actors = {datagen::ActorRecord{datagen::id32("body"), datagen::id32("arm"), 3,
	                                 {{datagen::SHAPE_BOX, 0, 0, {1, 2, 3}, {0, 0, 1}}}}};
	d.movers = {{datagen::id32("m"), 2.0f, 0.5f}};
	d.visibility_groups = {};
	d.flow = {8, 0, 0, 0, 0, 0, 0, 0};
	d.flow_dynamic_data = {1, 2, 3};
	test::LoadedUnit ur(d);
	ASSERT_TRUE(ur->valid());
	ASSERT_EQ(2u, ur->cameras().size());
	EXPECT_EQ(IdString32("b"), ur->cameras()[1]->name());
	ASSERT_EQ(1u, ur->actors().size());
	EXPECT_TRUE(ur->actors()[0]->is_dynamic());
	ASSERT_EQ(1u, ur->actors()[0]->shapes().size());
	EXPECT_EQ(2.0f, ur->actors()[0]->shapes()[0].half_extents.y);
	EXPECT_EQ(1.0f, translation(ur->actors()[0]->shapes()[0].local).z);
	EXPECT_EQ(2.0f, ur->movers()[0].height);
	EXPECT_TRUE(ur->has_flow());
	EXPECT_EQ(8u, ur->flow()->dynamic_data_size);
	EXPECT_EQ(3u, ur->flow_dynamic_data_size());
	test::WorldServices s(1);
	ur->resource_lookup(s.rm);
	EXPECT_TRUE(ur->flow_dynamic_data_patched());
}

TEST(UnitResourceDeathTest, versions_other_than_the_two_stop_with_the_way_out)
{
	const struct {
		uint32_t version;
		const char* advice;
	} cases[] = {{139, "Try update your data-compiler\\."}, {141, "Try update the executable for this platform\\."}};
	for (const auto& c : cases) {
		datagen::UnitResourceDesc d = test::three_node_unit();
		d.version = c.version;
		EXPECT_EXIT(test::LoadedUnit ur(d), testing::ExitedWithCode(1),
		            std::string("Assertion failed: actual_version == unit_resource::VERSION_WITH_APEX \\|\\| "
		                        "actual_version == unit_resource::VERSION_WITHOUT_APEX\n\nThis resource was compiled "
		                        "with an older/newer version of the data compiler:  expected resource version 140, "
		                        "but found ") +
		                std::to_string(c.version) + "\\. " + c.advice);
	}
}

TEST(UnitResourceDeathTest, broken_resources_are_refused_with_a_clear_error)
{
	datagen::UnitResourceDesc d = test::three_node_unit();
	d.vehicles = 2;
	EXPECT_EXIT(test::LoadedUnit ur(d), testing::ExitedWithCode(1),
	            "Unit resource holds 2 vehicles, which this build cannot read");
	d = test::three_node_unit();
	d.cameras = {datagen::CameraRecord{0, 3}};
	EXPECT_EXIT(test::LoadedUnit ur(d), testing::ExitedWithCode(1), "Unit resource refused: camera node out of range");
	EXPECT_EXIT(load_refused_descriptions(), testing::ExitedWithCode(0), "refused 19 of 19");
}

}  // namespace kelvaron
